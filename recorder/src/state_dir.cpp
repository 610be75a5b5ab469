#include "state_dir.h"

#include "klovi/platform/file_util.h"

namespace klovi::recorder {

std::string homeDir(platform::Environment& env) {
  std::string home = env.get("HOME").value_or("");
  if (!home.empty()) return home;
  auto fromDatabase = env.homeDirectory();
  return fromDatabase ? *fromDatabase : std::string();
}

std::string notifyStateDir(platform::Environment& env) {
  const std::string home = homeDir(env);
  return home.empty() ? "" : platform::joinPath(home, ".local/state/klovi");
}

void secureStateDir(platform::FileSystem& fs, const std::string& dir) {
  // An existing folder is fine; a failure shows in the writes that follow.
  (void)fs.createDirectories(dir, 0700);
  tightenDirectoryPermissions(fs, dir);
}

void tightenDirectoryPermissions(platform::FileSystem& fs, const std::string& path) {
  auto resolved = fs.realPath(path);
  if (!resolved) return;
  auto status = fs.lstat(*resolved);
  if (!status || status->type != platform::FileType::directory) return;
  if ((status->mode & 077) == 0) return;
  // Silent by contract: the folder stays as it was.
  (void)fs.setMode(*resolved, status->mode & 07700);
}

bool withPolledLock(platform::FileSystem& fs, platform::Clock& clock, const std::string& dir,
                    const std::string& lockName, const PolledLock& rule,
                    const std::function<void()>& body) {
  secureStateDir(fs, dir);
  auto file = fs.open(platform::joinPath(dir, lockName),
                      {.read = true, .write = true, .create = true, .mode = 0600});
  if (!file) {
    // Better an unguarded update than none.
    body();
    return true;
  }
  for (int attempt = 1; attempt <= rule.attempts; ++attempt) {
    auto locked = (*file)->tryLock();
    if (locked ||
        (!rule.retryEveryFailure && locked.error().kind() != platform::ErrorKind::wouldBlock)) {
      body();
      if (locked) (void)(*file)->unlock();  // closing the file releases it as well
      return true;
    }
    if (attempt < rule.attempts) clock.sleepFor(rule.pause);
  }
  return false;
}

}  // namespace klovi::recorder
