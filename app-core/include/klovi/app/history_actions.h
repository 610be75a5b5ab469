// app::HistoryActions: the one object through which the recordings history
// acts on a recording: retrying a summary or a delivery, acknowledging a
// delivery, delivering a saved transcript, re-summarizing a note, deleting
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
#include <stop_token>
#include <string>
#include <vector>

#include "klovi/app/app_environment.h"
#include "klovi/app/delivery_client.h"
#include "klovi/app/history/apple_notes_resummarize.h"
#include "klovi/app/history/notion_resummarize.h"
#include "klovi/app/history/split_candidates_parser.h"
#include "klovi/app/history/split_outcome.h"
#include "klovi/platform/file.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class HistoryActions {
 public:
  // Missing collaborators are made over `env`: a DeliveryClient of
  // env.cliBin() with a 10 s limit, and the two in-place updaters with the
  // application's process environment (`sys.env`). The seams of `sys` must
  // outlive the object; fs, env and clock are used.
  HistoryActions(AppEnvironment env, const platform::Services& sys,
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
  // Each answers true exactly when the delivery program's last run exited
  // with status 0; an unusable id answers false and runs nothing. The
  // program's output is never read.

  // `delivery recover --porcelain` (its status ignored), then
  // `delivery retry <receiptId> --porcelain`.
  bool retryDelivery(const std::string& receiptId, std::stop_token stop = {}) const;
  // `delivery ack <receiptId> --porcelain`, alone.
  bool ackDelivery(const std::string& receiptId, std::stop_token stop = {}) const;
  // `delivery recover --porcelain` (ignored), then
  // `deliver <artifactId> --porcelain`.
  bool deliverSavedTranscript(const std::string& artifactId, std::stop_token stop = {}) const;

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

  const AppEnvironment env_;
  const platform::Services sys_;
  const std::shared_ptr<DeliveryClient> delivery_;
  const std::shared_ptr<const AppleNotesResummarize> notesUpdate_;
  const std::shared_ptr<const NotionResummarize> notionUpdate_;
};

}  // namespace klovi::app
