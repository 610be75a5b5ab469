// app::KeptQuickNoteAudio: the quick-note recordings that stayed in their
// capture folders because the quick note could not be finished, found for
// the recordings history. A capture folder lives directly in the user's
// temporary folder as "klovi-quicknote-<UUID>" and holds the recording
// "quicknote-<UUID>.m4a" and, when the recorder stopped early, side buffer
// files ".sb-*". The quick-note control reports what it kept twice: to the
// registry below for this run, and as a line of "quicknote-kept-audio.log"
// in the state folder, which carries the reports across launches.
//
// The temporary folder is shared by every user of the machine: only folders
// of the current user are listed, and no listed path is a symbolic link.
// A folder that no report names (an orphan) is listed only when it was made
// before this process started, so a capture still being recorded into is
// never offered.
//
// Threading: the reads block on files and belong off the main thread; they
// keep no state. The Registry is safe for concurrent use and calls its
// observers on the main thread.
#pragma once

#include <QUuid>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/kept_quick_note_item.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::app::KeptQuickNoteAudio {

inline constexpr std::string_view kEntryPrefix = "klovi-quicknote-";
inline constexpr std::string_view kLogFileName = "quicknote-kept-audio.log";
inline constexpr std::size_t kMaxLogBytes = 1'048'576;
inline constexpr std::string_view kGenericReason =
    "Klovi kept the recording because the note couldn't be finished.";
inline constexpr std::string_view kFolderReason =
    "The recording didn't finish writing, so Klovi can't import it.";

// Where capture folders are made, and where the history looks for them:
// TMPDIR when the user names one (without trailing slashes); otherwise a
// folder of the user's own that outlives a reboot, $XDG_STATE_HOME/klovi/tmp
// (an absolute XDG_STATE_HOME), else <home>/.local/state/klovi/tmp. Not
// /tmp: it is emptied at boot, and kept audio has to wait for its import.
// The folder need not exist yet (a capture makes it, private to the user).
std::string captureRoot(platform::Environment& system);

// At most this many items are listed, newest first.
inline constexpr std::size_t kMaxItems = 100;

// One report of the quick-note control: the kept path (the recording file
// inside a kept folder, or the folder itself when the recording did not
// finish) and its own wording of what went wrong.
struct Record {
  std::string path;
  std::string reason;

  friend bool operator==(const Record&, const Record&) = default;
};

// What the reports say of one folder: whether the report named an entry
// inside it rather than the folder, and the reason.
struct Evidence {
  bool namesFile = false;
  std::string reason;

  friend bool operator==(const Evidence&, const Evidence&) = default;
};

// The memory of this run's capture folders and kept recordings. The
// application makes one for the whole process and hands it by reference to
// what reports kept recordings and to the history. Bounded: the newest 10,000 of
// each are kept.
class Registry {
 public:
  static constexpr std::size_t kMaxEntries = 10'000;

  // An independent, empty registry.
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A recording was kept at `path` for `reason`. When there are observers,
  // one queued call on the main thread tells each once, after the lock is
  // released (so an observer may call back in). Writes no file.
  void note(const std::string& path, const std::string& reason);
  // The capture folder `path` is about to be made; its name is remembered.
  // Observers are not told.
  void noteCreated(const std::string& path);

  // Copies, oldest first / as a set.
  std::vector<Record> snapshot() const;
  std::set<std::string> createdNames() const;

  // Observers of note(); removing an unknown token does nothing.
  QUuid addObserver(std::function<void()> callback);
  void removeObserver(const QUuid& token);

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
  std::vector<std::string> created_;
  std::set<std::string> createdSet_;
  std::map<QUuid, std::function<void()>> observers_;
};

// The kept recordings of `tempRoot`: the log of `stateDir` read within
// kMaxLogBytes, its records followed by the registry's (so this run's
// reports win), listed with the registry's created names.
std::vector<Item> scan(platform::FileSystem& fs, const std::string& stateDir,
                       const std::string& tempRoot, const Registry& registry,
                       std::optional<double> launchedAt);

// The listing itself: the folders of `tempRoot` named kEntryPrefix + a UUID
// (either case), owned by the current user and not a link, that hold a
// recording of more than 44 bytes or a side buffer; orphans only when not
// in `createdThisRun` and born strictly before `launchedAt`. Newest first
// (equal times: the greater directory first), at most kMaxItems. An
// unreadable temporary folder gives none.
std::vector<Item> scan(platform::FileSystem& fs, const std::string& tempRoot,
                       const std::vector<Record>& records, std::optional<double> launchedAt,
                       const std::set<std::string>& createdThisRun);

// The lines of the file at `path` (not followed when a link; a regular file
// only), from its last `maxBytes` + 1 bytes: a cut window loses everything
// up to its first line feed, and one without a line feed gives none.
// Invalid UTF-8 becomes U+FFFD; empty lines are dropped. Never fails.
std::vector<std::string> readLogLines(platform::FileSystem& fs, const std::string& path,
                                      long long maxBytes);

// Records of log lines "<time>\t<path>\t<reason>"; a line with fewer than
// three fields or an empty path is skipped. The reason keeps further tabs.
std::vector<Record> parseLog(const std::vector<std::string>& lines);

// Folder name to what the last record naming it (or an entry directly in
// it) says; records naming nothing of a capture folder are ignored.
std::map<std::string, Evidence> evidence(const std::vector<Record>& records);

// The sentence a kept row shows for the control's `reason`.
std::string displayReason(const std::optional<std::string>& reason, bool importable);

// "quicknote-<UUID>.m4a" for the folder (path or name)
// "klovi-quicknote-<UUID>".
std::string expectedAudioName(std::string_view folder);

// The identity of a listed folder, as later actions compare it.
FolderID folderID(const platform::FileStatus& status);

// The start of process `pid` in seconds since 1970; none when the table
// does not know it or gives no positive time.
std::optional<double> launchTime(platform::ProcessTable& table, pid_t pid);

// launchTime of this process on the system's table, worked out once.
std::optional<double> processLaunchedAt();

}  // namespace klovi::app::KeptQuickNoteAudio
