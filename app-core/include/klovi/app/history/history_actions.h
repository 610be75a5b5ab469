// app::HistoryActions: the one object through which the recordings history
// acts on a recording: retrying a summary or a delivery, acknowledging a
// delivery, delivering a saved transcript (the delivery program's runs the
// outbox starts too, as DeliveryRuns), re-summarizing a note, deleting
// audio, splitting, and finding the note to open or share at click time.
// Each of its users (the recordings screens, the outbox, the opener of
// notes from notification clicks) makes one over the application's
// environment.
//
// Ids and paths handed to a program as arguments are refused, before
// anything starts, when empty or beginning with "-". Program runs wait for
// the child's exit without a time limit; a stop request on the caller's
// token kills the child and the operation answers as for a failed run.
// Every program's error output that is kept goes to transcribe.log in the
// state folder, opened for appending through a handle that never follows a
// symbolic link and accepts only a regular file; when it cannot be opened
// the output is dropped and the work goes on.
//
// Threading: immutable after construction, shared by reference between
// tasks. Every operation blocks the calling thread (a worker, never the
// main thread) until its programs have ended; any number may run at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/delivery_runs.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/history/apple_notes_resummarize.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/note_at_click.h"
#include "klovi/app/history/notion_resummarize.h"
#include "klovi/app/history/resummarize_target.h"
#include "klovi/app/history/split_candidates_parser.h"
#include "klovi/app/history/split_outcome.h"
#include "klovi/app/history/split_target.h"
#include "klovi/app/history/summary_retry.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/library/history_vocabulary.h"
#include "klovi/platform/file.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class HistoryActions final : public DeliveryRuns {
 public:
  // Missing collaborators are made over `env`: a DeliveryClient of
  // env.cliBin() with a 10 s limit, and the two in-place updaters with the
  // application's process environment (`sys.env`). Refused settings-file
  // keys go to `refusals`. Requires: the seams of `sys` (fs, env, clock and
  // random are used) and `refusals` outlive the object.
  HistoryActions(AppEnvironment env, const platform::Services& sys, library::RefusalLog& refusals,
                 std::shared_ptr<DeliveryClient> delivery = nullptr,
                 std::shared_ptr<const AppleNotesResummarize> notesUpdate = nullptr,
                 std::shared_ptr<const NotionResummarize> notionUpdate = nullptr);
  HistoryActions(const HistoryActions&) = delete;
  HistoryActions& operator=(const HistoryActions&) = delete;

  const AppEnvironment& env() const { return env_; }
  DeliveryClient& delivery() const { return *delivery_; }
  const AppleNotesResummarize& notesUpdate() const { return *notesUpdate_; }
  const NotionResummarize& notionUpdate() const { return *notionUpdate_; }

  // ---- Delivery program -------------------------------------------------
  // As DeliveryRuns has them (delivery/delivery_runs.h).
  bool retryDelivery(const std::string& receiptId, std::stop_token stop = {}) const override;
  bool ackDelivery(const std::string& receiptId, std::stop_token stop = {}) const override;
  bool deliverSavedTranscript(const std::string& artifactId,
                              std::stop_token stop = {}) const override;

  // ---- The note at click time ------------------------------------------
  // Every click resolves afresh from the disk and the delivery program.
  // `join` is the row's delivery, `vault` the configured Obsidian vault,
  // `moved` the recorded note path that no longer holds the note (only then
  // is the bounded search for its new place made). A stop request during
  // the search answers missing(notFound).

  struct MovedNoteFound {
    MovedNote::Result result;
    bool inVault = false;  // the root is an Obsidian vault
    friend bool operator==(const MovedNoteFound&, const MovedNoteFound&) = default;
  };

  // The link that opens the row's note: for a delivered join, the delivery
  // program's `delivery open` answer when the application opens such links
  // and it names the join's own note; else, in order, the Notion landing,
  // the join's ".md" file, the Obsidian link of an openable `target`; none.
  std::optional<std::string> openNoteURL(const library::DeliveryJoin* join,
                                         const std::optional<std::string>& target,
                                         const std::optional<std::string>& vault,
                                         std::stop_token stop = {}) const;
  // The search for the moved note under the row's destination folder (the
  // join's profile folder, else the vault). None when there is nothing to
  // search: no usable audio path, no root, or `moved` outside the root.
  std::optional<MovedNoteFound> findMovedNote(const std::string& moved, const HistoryEntry& entry,
                                              const library::DeliveryJoin* join,
                                              const std::optional<std::string>& vault,
                                              std::stop_token stop = {}) const;
  NoteAtClick<std::string> noteToOpen(const HistoryEntry& entry, const library::DeliveryJoin* join,
                                      const std::optional<std::string>& vault,
                                      const std::optional<std::string>& moved,
                                      std::stop_token stop = {}) const;
  NoteAtClick<std::string> fileToShare(const HistoryEntry& entry, const library::DeliveryJoin* join,
                                       const std::optional<std::string>& vault,
                                       const std::optional<std::string>& moved,
                                       std::stop_token stop = {}) const;
  NoteAtClick<std::optional<std::string>> noteAtClick(const HistoryEntry& entry,
                                                      const library::DeliveryJoin* join,
                                                      const std::optional<std::string>& vault,
                                                      const std::optional<std::string>& moved,
                                                      std::stop_token stop = {}) const;
  NoteAtClick<ResummarizeTarget> targetToResummarize(const HistoryEntry& entry,
                                                     const library::DeliveryJoin* join,
                                                     const std::optional<std::string>& vault,
                                                     const std::optional<std::string>& moved,
                                                     std::stop_token stop = {}) const;
  NoteAtClick<SplitTarget> targetToSplit(const HistoryEntry& entry,
                                         const library::DeliveryJoin* join,
                                         const std::optional<std::string>& vault,
                                         const std::optional<std::string>& moved,
                                         const std::set<std::string>& otherNotes,
                                         std::stop_token stop = {}) const;

  // ---- Summary retry ----------------------------------------------------

  // Runs bin/klovi-retry-summary --run <sidecarPath> [--note <note>] and
  // waits for it to end (no limit; the wait does not react to a stop, as
  // the script must not be cut short while it rewrites a note). Everything
  // it prints is copied raw into transcribe.log. landed on exit 0; else
  // the failure classify() gives for the newest 16 KiB of each stream.
  // An empty or "-"-leading sidecar or note path: failed(unavailable),
  // nothing run; a script that cannot start: failed(couldNotStart).
  SummaryRetryOutcome retrySummary(const std::string& sidecarPath,
                                   const std::optional<std::string>& note) const;

  // ---- Re-summarize -----------------------------------------------------

  enum class ResummarizeOutcome {
    patched,      // the note's summary was replaced
    needsManual,  // the note's summary block was not found; nothing changed
    failed,       // nothing usable came back, or the run was refused
    unavailable,  // recorded by the screens for a row that cannot start one
  };

  // The new summary handed back by the re-summarize script: the extraction
  // status envelope of its first line (none when that line is empty) and
  // the Markdown after it.
  struct SummaryHandback {
    std::optional<std::string> envelope;
    std::string summary;
    friend bool operator==(const SummaryHandback&, const SummaryHandback&) = default;
  };

  // Re-summarizes the target's note from its source with `instructions`
  // and the template `templateId` (none: the usual choice). A note file is
  // rewritten by bin/klovi-resummarize itself; an Apple Notes note or a
  // Notion page is checked first, gets its summary handed back by the
  // script, written in by the note's updater, and an amendment appended to
  // the usage ledger; outcomes other than a plain success are stamped into
  // transcribe.log. Waits for the script without a limit. The caller holds
  // the note's ResummarizeGuard claim. Never answers unavailable.
  ResummarizeOutcome resummarize(const ResummarizeTarget& target,
                                 const std::optional<std::string>& marker,
                                 const std::string& instructions,
                                 const std::optional<std::string>& templateId) const;
  // The note-file form for a recording: the script rewrites `targetPath`.
  ResummarizeOutcome resummarize(const std::string& audioPath, const std::string& targetPath,
                                 const std::optional<std::string>& marker,
                                 const std::string& instructions,
                                 const std::optional<std::string>& templateId) const;
  ResummarizeOutcome resummarizeAppleNotes(const ResummarizeTarget::Source& source,
                                           const AppleNotesResummarizeTarget& target,
                                           const std::optional<std::string>& marker,
                                           const std::string& instructions,
                                           const std::optional<std::string>& templateId) const;
  ResummarizeOutcome resummarizeNotion(const ResummarizeTarget::Source& source,
                                       const NotionResummarizeTarget& target,
                                       const std::optional<std::string>& marker,
                                       const std::string& instructions,
                                       const std::optional<std::string>& templateId) const;

  // The script's arguments naming the source: the audio path, or
  // "--artifact" and the id; none for an empty or "-"-leading audio path or
  // an id the artifact store refuses.
  static std::optional<std::vector<std::string>> sourceArguments(
      const ResummarizeTarget::Source& source);
  // The hand-back in the script's standard output; none when there is no
  // line feed, the summary is only white space, or the first line is
  // neither empty nor a JSON object.
  static std::optional<SummaryHandback> summaryHandback(std::string_view standardOutput);
  // The provider of the last "klovi-summary-fallback: <provider>" line.
  static std::optional<library::HistoryFallbackProvider> summaryFallbackFrom(
      std::string_view standardError);
  // The provider and model of the last valid "klovi-summary-model: <provider>
  // <model>" line.
  static std::optional<library::HistorySummaryModel> summaryModel(std::string_view standardError);
  // The engine's usage-line output when it is one retry line (its final
  // line feed removed) for this marker and audio; none otherwise.
  static std::optional<std::string> resummarizeAmendmentLine(
      std::string_view standardOutput, const std::optional<std::string>& marker,
      const std::optional<std::string>& audioPath);

  // ---- Audio deletion ---------------------------------------------------

  // Deletes a finished recording's audio: refused (false, nothing touched)
  // for a row in flight, one that is not a recording, without an audio
  // path, with an extension other than m4a (any case), or whose audio is
  // not a regular file (links are never followed) in a folder the user may
  // write. Otherwise hides the row's note in the hidden-notes list first
  // (false and nothing deleted when that fails), then removes the audio's
  // companions (<audio>.transcript.json, .markers.json, .silence.json,
  // .summary.failed; each passed over when missing or not removable) and
  // last the audio itself: true exactly when the audio was removed. Never
  // removes anything but those five names; removing a link removes the
  // link only. Blocks on the file system.
  bool deleteAudio(const HistoryEntry& entry) const;

  // ---- Split runs -------------------------------------------------------
  // splitCandidates(...) and split(...) and their outcome types are
  // declared here and defined in history_actions_split.cpp.
  using SplitOutcome = app::SplitOutcome;
  // The engine's proposed cuts: `bin/klovi-resplit candidates <audioPath>
  // --transcript <transcriptPath> --segments`, its answer read by
  // SplitCandidatesParser. None, with nothing started, for an empty or
  // flag-shaped path; none when the script cannot start, exits other than
  // with 0, prints more than 64 MiB, answers what the parser refuses, or
  // has not exited within `timeoutSeconds` (cut to at most a day; not
  // positive or not a number: the first look) or a stop request, after
  // which it is killed. No child outlives the call.
  std::optional<SplitCandidatesResult> splitCandidates(const std::string& audioPath,
                                                       const std::string& transcriptPath,
                                                       double timeoutSeconds,
                                                       std::stop_token stop = {}) const;
  // Splits a recording: `manifest` (SplitManifest's bytes) goes to an
  // owner-only file "klovi-split-<UUID>.json" in TMPDIR (else /tmp), and
  // `bin/klovi-resplit apply <file>` runs with KLOVI_RESPLIT_LOG_TAG set to
  // `logTag`, its error output copied into transcribe.log. `onPiece` is
  // called, from a pipe reader's thread, with each piece number the script
  // announces. split(n) when the script exits 0 with its last output line
  // listing n >= 1 pieces under "written", "queued" and "landed"; otherwise
  // failed with that count and whether the error output reached the log
  // (no file or no start: failed(0, false)). No time limit; a stop request
  // kills the script. The manifest file is gone when the call returns.
  SplitOutcome split(const std::string& manifest, const std::string& logTag,
                     std::function<void(int)> onPiece, std::stop_token stop = {}) const;
  // ---- end of split runs ------------------------------------------------

  // `stateDir` + "/transcribe.log" opened write-only for appending, created
  // 0644 when absent, never through a symbolic link, and only when it is a
  // regular file (a FIFO or device is refused without blocking); null
  // otherwise. The File closes itself when released.
  static std::unique_ptr<platform::File> transcribeLogHandle(platform::FileSystem& fs,
                                                             const std::string& stateDir);

 private:
  // Runs the delivery program with `arguments` (argv[1...]) in the child
  // environment of the settings file, output to the null device, error
  // copied into transcribe.log, standard input the application's own.
  // True when it ran and exited 0.
  bool runCli(const std::vector<std::string>& arguments, std::stop_token stop) const;
  // The child environment of every run: the settings file over the
  // application's environment, with KLOVI_STATE_DIR.
  std::map<std::string, std::string> childEnvironment() const;
  bool deleteAudio(const std::string& audioPath) const;
  bool notionEnabled() const;
  // The moved-note search shared by opening, sharing and noteAtClick.
  NoteAtClick<std::string> movedNoteAtClick(const std::string& moved, const HistoryEntry& entry,
                                            const library::DeliveryJoin* join,
                                            const std::optional<std::string>& vault, bool asLink,
                                            std::stop_token stop) const;

  // Re-summarize internals (history_actions_resummarize.cpp).
  // What a script run collects, under the caps given.
  struct CapturedStreams {
    std::size_t outputCap = 0;
    bool outputKeepTail = false;
    std::size_t errorCap = 0;
    bool errorKeepTail = true;
    std::string output;
    bool outputOverflowed = false;
    std::string error;
  };
  ResummarizeOutcome resummarizeFile(const ResummarizeTarget::Source& source,
                                     const std::string& notePath,
                                     const std::optional<std::string>& marker,
                                     const std::string& instructions,
                                     const std::optional<std::string>& templateId) const;
  // The script's exit status (a signal's number for a child killed by
  // one, as a negative value), or none when it did not start.
  std::optional<int> runResummarizeScript(const std::vector<std::string>& arguments,
                                          const std::string& instructions,
                                          const std::optional<std::string>& templateId,
                                          CapturedStreams* streams) const;
  ResummarizeOutcome resummarizeInPlace(
      const ResummarizeTarget::Source& source, const std::optional<std::string>& marker,
      const std::string& instructions, const std::optional<std::string>& templateId,
      const std::string& noun,
      const std::function<std::optional<std::string>(const std::optional<std::string>&)>& preflight,
      const std::function<InPlaceResummarizeOutcome(const std::optional<std::string>&,
                                                    const std::string&)>& update) const;
  // One stamped line in transcribe.log; dropped when the log cannot be
  // opened or written.
  void appendTranscribeLog(std::string_view message) const;
  // The envelope and a line feed in a new owner-only file of the temporary
  // folder; its path, or none (nothing left behind).
  std::optional<std::string> writePrivateEnvelope(const std::string& envelope) const;
  void appendResummarizeAmendment(
      const std::optional<std::string>& audioPath, const std::optional<std::string>& marker,
      const std::optional<std::string>& structuredEnvelope,
      std::optional<library::HistoryFallbackProvider> fallbackFrom,
      const std::optional<library::HistorySummaryModel>& summaryModel) const;
  static bool audioIsRemovable(platform::FileSystem& fs, const std::string& audioPath);

  const AppEnvironment env_;
  const platform::Services sys_;
  library::RefusalLog& refusals_;
  const std::shared_ptr<DeliveryClient> delivery_;
  const std::shared_ptr<const AppleNotesResummarize> notesUpdate_;
  const std::shared_ptr<const NotionResummarize> notionUpdate_;
};

}  // namespace klovi::app
