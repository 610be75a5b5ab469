// Helpers for the model-download staging tests: a per-user temporary folder
// inside a test folder (TMPDIR pointed there), hub-cache blobs, staging files
// created strictly before or after a given birth time, and file times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine::testing {

// Birth time of a file in seconds since 1970 (0 when unknown).
inline double birthTime(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return 0;
  if ((sx.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<double>(sx.stx_btime.tv_sec) + static_cast<double>(sx.stx_btime.tv_nsec) / 1e9;
}

inline double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes the file anew until its birth time is strictly after `after`: file
// systems stamp times with a coarse tick, so two files made in a row can
// share one.
inline void writeFileBornAfter(const std::string& path, std::string_view bytes, double after) {
  for (;;) {
    klovi::testing::writeFile(path, bytes);
    if (birthTime(path) > after) return;
    ::unlink(path.c_str());
  }
}

inline void setModified(const std::string& path, double seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A test folder holding TMPDIR (with the per-user folder klovi-<uid>), HOME
// with its hub cache, and the state folder; `env` names all three.
class StagingFolders {
 public:
  StagingFolders() {
    std::filesystem::create_directories(tmpBase());
    std::filesystem::create_directories(hubRoot());
    std::filesystem::create_directories(state());
    ::mkdir(userTemp().c_str(), 0700);
    env.set("TMPDIR", tmpBase());
    env.set("HOME", home());
    env.set("KLOVI_STATE_DIR", state());
  }

  std::string tmpBase() const { return dir_ / "tmp"; }
  std::string userTemp() const { return tmpBase() + "/klovi-" + std::to_string(::getuid()); }
  std::string home() const { return dir_ / "home"; }
  std::string hubRoot() const { return home() + "/.cache/huggingface/hub"; }
  std::string state() const { return dir_ / "state"; }
  std::string ledger() const { return state() + "/model-download-staging.jsonl"; }
  std::string repo(const std::string& name = "models--org--m") const {
    return hubRoot() + "/" + name;
  }
  // Writes a blob into the repository's blobs folder and answers its path.
  std::string blob(const std::string& name, std::string_view bytes, double bornAfter = 0,
                   const std::string& repoName = "models--org--m") const {
    std::filesystem::create_directories(repo(repoName) + "/blobs");
    std::string path = repo(repoName) + "/blobs/" + name;
    writeFileBornAfter(path, bytes, bornAfter);
    return path;
  }
  std::string staging(const std::string& id) const {
    return userTemp() + "/CFNetworkDownload_" + id + ".tmp";
  }
  const std::string& root() const { return dir_.path(); }

  platform::FixedEnvironment env;

 private:
  klovi::testing::TempDir dir_;
};

}  // namespace klovi::engine::testing
