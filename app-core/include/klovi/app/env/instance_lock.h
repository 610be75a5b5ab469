// app::InstanceLock: the one klovi-app that runs over a state folder. The
// application holds it for its whole life, from before the first service of
// its stack starts, so that two copies that cannot meet on a session bus
// (none, or one bus each) never both drive the same files. An advisory
// exclusive flock on the lock file (FORMAT.md: the instance lock), which
// also names the holder's process id for the copy that is turned away. The
// lock dies with the process, a killed one included; the file is never
// removed.
//
// Threading: one object belongs to one thread; holder() may run anywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "klovi/platform/error.h"
#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class InstanceLock {
 public:
  // The lock file's name inside the state folder.
  static constexpr const char* kFileName = ".klovi-app.lock";

  // Opens or creates <stateDir>/kFileName (mode 0600, never through a link),
  // takes its lock without waiting and writes `ownPid` into it. The lock is
  // held until the object is destroyed or the process ends. A second take
  // in the same process is another open description and is refused like
  // any other process. Errors: wouldBlock when another holder has it (see
  // holder()); notRegular, or io for a folder or a symbolic link, when the
  // name is not a regular file; those of open (notFound for a missing state
  // folder, permission, ...) and of the lock. A failed write of the
  // process id still holds the lock: holder() then gives none. Never blocks
  // on the lock; blocks on the file system.
  [[nodiscard]] static std::expected<InstanceLock, platform::Error> take(
      platform::FileSystem& fs, const std::string& stateDir, std::int64_t ownPid);

  // The process id the lock file of `stateDir` names; none when the file is
  // missing, unreadable or holds no whole process id (a holder that has
  // just taken it and not written yet, or whose write failed). Reads only.
  static std::optional<std::int64_t> holder(platform::FileSystem& fs, const std::string& stateDir);

  // What a start that finds the folder held says: "Klovi is already running
  // (process <pid>)." or, without a process id, "Klovi is already running."
  static std::string runningMessage(std::optional<std::int64_t> holder);

  const std::string& path() const { return path_; }

 private:
  InstanceLock(std::unique_ptr<platform::File> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  std::unique_ptr<platform::File> file_;
  std::string path_;
};

}  // namespace klovi::app
