// voice::QuickNoteLock: the quick-note lock, `<stateDir>/quicknote.lock`,
// that lets at most one quick-note or dictation capture run on this computer
// at a time, whichever process starts it. The file is created exclusively
// and names its owner; once the recorder is ready its pid is appended, so
// the next owner that reclaims a stale lock (its owner dead) kills that
// orphaned recorder. No advisory lock is taken: exclusion rests on exclusive
// creation, rename to a unique staging name and hard link (which never
// replaces), each destructive step checked again after its atomic move.
// The file's bytes: FORMAT.md, "quicknote.lock".
//
// Only a pid whose program is klovi-recorder is ever signalled.
//
// Threading: one owner calls at a time (the capture object serialises its
// operations); several processes may race freely. Nothing here blocks on
// another process; destroying the object releases nothing.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/voice/quick_notes/quick_note_capture_deps.h"
#include "klovi/voice/quick_notes/quick_note_capture_error.h"

namespace klovi::voice {

struct RecorderPidRecord {
  enum class Kind { recorded, lockGone, failed };
  Kind kind = Kind::recorded;
  std::string reason;  // for failed
  bool operator==(const RecorderPidRecord&) const = default;
};

class QuickNoteLock {
 public:
  // `self` is this process's pid as the lock names it. `fs`, `deps` and
  // `random` must outlive the lock.
  QuickNoteLock(std::string stateDir, platform::FileSystem& fs, const QuickNoteCaptureDeps& deps,
                pid_t self, platform::Random& random);

  const std::string& path() const { return path_; }

  // Takes the lock for this process, reclaiming a stale one (no readable
  // owner, or a dead one) and killing with SIGKILL the recorders it and the
  // capture log name. quickNoteInProgress when a live owner holds it (or a
  // second exclusive creation fails after a reclaim); lockUnavailable when
  // it cannot be created or an existing one cannot be read (left in place).
  [[nodiscard]] std::expected<void, QuickNoteCaptureError> acquire();

  // Removes the lock when this process still owns it; a lock another owner
  // holds is left alone. Never fails.
  void release();

  // Appends "recorder=<pid>". lockGone when the lock is missing or owned by
  // another process; failed (with the reason) when it cannot be read or
  // written, is a symbolic link or is not a regular file.
  RecorderPidRecord recordRecorderPid(pid_t recorder);

  // Puts a staged lock back under the lock's name unless a lock is there
  // again (then the staged file stays beside it).
  void restoreWithoutClobbering(const std::string& staged);

  // Sends SIGKILL to each distinct pid named by `lockContent`'s recorder
  // line and by the capture log's newest ready line that is klovi-recorder.
  // Does not wait.
  void reapOrphanRecorders(const std::string& lockContent);

 private:
  std::expected<void, platform::Error> createWithOwnerLine();

  std::string stateDir_;
  std::string path_;
  platform::FileSystem& fs_;
  const QuickNoteCaptureDeps& deps_;
  pid_t self_;
  platform::Random& random_;
};

}  // namespace klovi::voice
