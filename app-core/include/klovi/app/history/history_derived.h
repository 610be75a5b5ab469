// app::HistoryDerived: every fact a history row shows or offers beyond its
// ledger fields, derived afresh on each call from the row, the row's folded
// delivery state (`join`, null when the row has none), the configured vault
// and a few looks at the file system: which note file belongs to the row and
// whether it has gone from its place, what the share button does and says,
// whether a failed summary can be retried and how it failed, how many days
// the audio has left, and the short captions of a finished row.
//
// File tests read status without following a final symbolic link: a link
// never counts as the note, audio, transcript or sidecar it points to. Only
// comparisons of note locations (canonicalNotePath, the vault check of a
// note) resolve links. Reads are bounded: the sidecar at most
// kSidecarReadCap bytes, the pending-marker check at most its cap. Nothing
// is written, nothing cached: a file created or removed a moment ago
// changes the next answer.
//
// Threading: stateless functions; any thread. Their file looks are not
// atomic with each other; the next derivation sees the new state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/resummarize_target.h"
#include "klovi/app/history/split_target.h"
#include "klovi/library/delivery_join.h"
#include "klovi/library/history_vocabulary.h"
#include "klovi/platform/file_system.h"

namespace klovi::app::HistoryDerived {

using OptionalText = std::optional<std::string>;

// The largest summary-failure sidecar read.
inline constexpr std::uint64_t kSidecarReadCap = 1048576;
// The cap of the pending-marker read when a split proposes archiving.
inline constexpr std::uint64_t kPendingMarkerReadCap = 8388608;
// What the pipeline leaves in a note whose transcript is still to come.
inline constexpr std::string_view kPendingMarker = "<!-- TRANSCRIPT_PENDING_";

// What the share button of a row does.
struct ShareAction {
  enum class Kind {
    file,              // the note is the Markdown file `path`; share it
    openInAppleNotes,  // the note lives in Apple Notes; share it there
    moved,             // the note file was delivered but is gone from its path
    unavailable,       // nothing to share
  };

  static ShareAction file(std::string path) { return {Kind::file, std::move(path)}; }
  static ShareAction openInAppleNotes() { return {Kind::openInAppleNotes, {}}; }
  static ShareAction moved() { return {Kind::moved, {}}; }
  static ShareAction unavailable() { return {Kind::unavailable, {}}; }

  Kind kind = Kind::unavailable;
  std::string path;  // for `file` only

  friend bool operator==(const ShareAction&, const ShareAction&) = default;
};

// Share help texts.
inline constexpr std::string_view kShareHelpShare = "Share the note.";
inline constexpr std::string_view kShareHelpAppleNotes = "Open in Apple Notes to share.";
inline constexpr std::string_view kShareHelpUnavailable =
    "The note can't be shared (moved, deleted, or outside the vault).";
inline constexpr std::string_view kShareHelpNoFile =
    "This note lives in Apple Notes, so there's no file to share. Share it from Apple Notes "
    "instead.";

// ---- The note file of a row ----

// The row's Markdown note file when it exists where it should: none for a
// note delivered to Apple Notes or Notion; the row's `target` when it is an
// openable note inside the vault (a regular ".md" file, links resolved for
// the vault comparison only); else a delivered join's Markdown `path` that
// is a regular file.
OptionalText shareableNoteFile(platform::FileSystem& fs, const library::DeliveryJoin* join,
                               const OptionalText& target, const OptionalText& vault);

// The recorded path of a recording's note file that is no longer a regular
// file where it was delivered (the target inside the vault when there is no
// join, the path of a delivered vault or Markdown-folder join); none when
// nothing moved, for other sources, and for non-Markdown paths.
OptionalText movedNote(platform::FileSystem& fs, const library::DeliveryJoin* join,
                       const OptionalText& target, const OptionalText& vault,
                       library::HistorySource source);

// Whether the row has a note to open: an openable note target, an Apple
// Notes note id, a Notion landing, a moved note, or a delivered Markdown
// file.
bool noteOpenable(platform::FileSystem& fs, const library::DeliveryJoin* join,
                  const OptionalText& target, const OptionalText& vault,
                  library::HistorySource source, bool notionEnabled);

// The Notion page a delivered Notion join landed on (with its block as the
// fragment when that is valid); none when Notion is off.
OptionalText notionLandingURL(const library::DeliveryJoin* join, bool notionEnabled);

ShareAction shareAction(platform::FileSystem& fs, const library::DeliveryJoin* join,
                        const OptionalText& target, const OptionalText& vault,
                        library::HistorySource source);

// One of the kShareHelp texts.
std::string shareHelp(platform::FileSystem& fs, const library::DeliveryJoin* join,
                      const OptionalText& target, const OptionalText& vault,
                      library::HistorySource source);

// ---- Re-summarize target ----

// What a re-summarize of the row would rewrite and from what; none unless
// every part is found. None when `summaryStatus` is not ok. The source: for
// imports, importArtifactId; for recordings, `audio` when it and its
// ".transcript.json" are regular files and its ".summary.failed" sidecar is
// not (a failure sidecar means the summary failed); none for splits. The
// note, the first found: shareableNoteFile, movedNote (the recorded path),
// appleNotesTarget, notionTarget.
std::optional<ResummarizeTarget> resummarizeTarget(
    platform::FileSystem& fs, const library::DeliveryJoin* join, const OptionalText& target,
    const OptionalText& vault, const OptionalText& audio,
    library::HistorySummaryStatus summaryStatus, library::HistorySource source,
    std::string_view stateDir, bool notionEnabled);

// For a delivered "apple_notes" join with a note id: the trimmed note id
// (id-shaped), profile id (non-empty) and artifact id (a valid artifact
// id); else none. Trimming removes white space and line breaks at both
// ends.
std::optional<AppleNotesResummarizeTarget> appleNotesTarget(const library::DeliveryJoin* join);

// With Notion on, for a delivered "notion" join with a page id: the trimmed
// artifact id (valid), the trimmed profile id (non-empty) and the page id
// in canonical form; else none.
std::optional<NotionResummarizeTarget> notionTarget(const library::DeliveryJoin* join,
                                                    bool notionEnabled);

// ---- Split target ----

// What a split of the row works on; none unless the row is a finished
// recording (not in flight, run ok, never split) with at least 2 segments
// and 2 words, whose audio and its ".transcript.json" are regular files.
//
// A join whose connector is "apple_notes" or "markdown_folder" sends the
// pieces to its destination profile: the join must be delivered with a
// non-empty trimmed profile id; archiving is never proposed. Otherwise the
// pieces go beside the note file: `note` when given (it must be a regular
// file), else shareableNoteFile of the row's target, else movedNote; none
// without one. The archive folder is "<vaultRoot>/_archive" (no folder
// without a root); archiving is proposed only with a root, when
// `otherNotes` is present, the note's canonical path is not in it and the
// note has no pending marker (read only then, at most
// kPendingMarkerReadCap bytes). `home` stands for a leading "~" of the
// vault.
std::optional<SplitTarget> splitTarget(platform::FileSystem& fs, const HistoryEntry& entry,
                                       const library::DeliveryJoin* join, const OptionalText& vault,
                                       const std::optional<std::set<std::string>>& otherNotes,
                                       const OptionalText& note, std::string_view home);

// Whether an archive choice made against the target shown when the split
// editor opened still stands for the target derived now: false unless
// chosen, `now` is present, `opened` has an archive folder and `now` can
// archive the very note `opened` named (the same path text). Then, when
// archiving was the default at opening, it must still be the default now;
// a choice made against the default stands.
bool archiveStillChosen(bool chosen, const SplitTarget& opened,
                        const std::optional<SplitTarget>& now);

// ---- Re-summarize and split helpers ----

// The join's artifact id when the join is delivered, `stateDir` is not
// empty, the id is a valid artifact id and its artifact file
// (<state>/delivery/artifacts/<id>.json) is a regular file; else none.
OptionalText importArtifactId(platform::FileSystem& fs, const library::DeliveryJoin* join,
                              std::string_view stateDir);

// The vault a note lies in: the nearest of at most 64 folders above it that
// holds an ".obsidian" folder; else the configured vault (standardized,
// "~" standing for `home`) when the standardized note path lies inside it;
// else none.
OptionalText vaultRoot(platform::FileSystem& fs, std::string_view notePath,
                       const OptionalText& configuredVault, std::string_view home);

// Whether the note still waits for its transcript (holds kPendingMarker).
// True whenever it cannot tell: a link, a non-regular file, a file above
// `cap` bytes, an empty or unreadable one.
bool noteHasPendingMarker(platform::FileSystem& fs, const std::string& path, std::uint64_t cap);

// The path with symbolic links resolved, then standardized (absolute, "."
// and ".." removed); a path that does not exist comes back standardized
// only. Used wherever two note paths are compared.
std::string canonicalNotePath(platform::FileSystem& fs, std::string_view path);

// The canonical note files of every entry but `excluding` (each row's note
// file is shareableNoteFile of its own join, found under its id).
std::set<std::string> noteFilesInUse(platform::FileSystem& fs,
                                     const std::vector<HistoryEntry>& entries,
                                     const std::map<std::string, library::DeliveryJoin>& deliveries,
                                     const OptionalText& vault, std::string_view excluding);

// At least 2 segments and at least 2 words.
bool hasSomethingToSplit(const HistoryEntry& entry);

// Whether the first entry of that id has not been split; false without one.
bool splitStillOffered(std::string_view entryId, const std::vector<HistoryEntry>& entries);

// ---- Files and sidecars of a row ----

// Present and a regular file.
bool fileExists(platform::FileSystem& fs, const OptionalText& path);

// The summary-failure sidecar: the audio path followed by ".summary.failed".
std::string sidecarPath(std::string_view audio);

// The non-empty "error_class" string of the sidecar's JSON object; none
// when the sidecar is missing, a link, not regular, above kSidecarReadCap
// bytes, not JSON, or names no such class.
OptionalText sidecarErrorClass(platform::FileSystem& fs, const OptionalText& audio);

// The sidecar an import's failed summary left: the state folder's
// "import-failures/<marker>.summary.failed" for the row's marker; none
// without a state folder or for a marker that is no valid artifact id.
OptionalText importSidecarPath(std::string_view entryId, std::string_view stateDir);

// The sidecar a summary retry of the row works from, none when it cannot
// be retried: never for a split; for an import, importSidecarPath when it
// and the import's saved artifact (<state>/delivery/artifacts/<marker>.json)
// are regular files; else, for any other row with audio, sidecarPath when
// it, the audio and its ".transcript.json" are each a regular file.
OptionalText summaryRetrySidecar(platform::FileSystem& fs, const OptionalText& audio,
                                 library::HistorySource source, std::string_view entryId,
                                 std::string_view stateDir);

// Whether summaryRetrySidecar finds one.
bool summaryRetryAvailable(platform::FileSystem& fs, const OptionalText& audio,
                           library::HistorySource source, std::string_view entryId,
                           std::string_view stateDir);

// The row id as a ledger marker; none for an id made up for a line without
// one.
OptionalText ledgerMarker(const std::string& entryId);

// Recordings and splits age out with the audio retention; only recordings
// offer deleting their audio.
bool retentionApplies(library::HistorySource source);
bool audioDeleteApplies(library::HistorySource source);

// The days left before the retention setting removes the audio (zero or
// negative once run out): `retentionDays` minus the audio's age in whole
// days. None for a retention below 1 day or audio that is not a regular
// file. `now` is in seconds since 1970-01-01 UTC.
std::optional<long long> retentionDaysLeft(platform::FileSystem& fs, const OptionalText& audioPath,
                                           long long retentionDays, double now);

// ---- Captions of a finished row ----

// "import" for imports, "split" for splits, none for recordings.
OptionalText sourcePill(library::HistorySource source);
// "Test · " and the scenario.
OptionalText scenarioPill(const OptionalText& scenario);
// "split into N", and " · original archived" when archived; none below 1.
OptionalText splitCaption(const std::optional<library::HistorySplit>& split);
// The provider's name and the model, or the local model's short name and
// " on this computer".
OptionalText summaryModelLabel(const std::optional<library::HistorySummaryModel>& summaryModel);
// Both joined by " · ", else whichever is present.
OptionalText statsCaption(const OptionalText& stats, const OptionalText& summaryModel);

}  // namespace klovi::app::HistoryDerived
