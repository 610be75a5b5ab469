/*
 * Looks at a capture's traces from outside, through files, a signal probe and a lock attempt;
 * nothing here waits, so the capture must already have ended.
 */
#include "permission_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "klovi/testing/file_contents.h"

namespace klovi::gui::app::testing {

std::optional<std::filesystem::path> permissionCheckFolder(const std::filesystem::path& tmp) {
  std::error_code error;
  // When `tmp` cannot be opened, `error` takes the failure and the loop runs zero times.
  for (const auto& entry : std::filesystem::directory_iterator(tmp, error)) {
    if (entry.path().filename().string().starts_with("klovi-permtest-")) return entry.path();
  }
  return std::nullopt;
}

void expectCaptureStopped(const std::string& keptLog, pid_t recorder,
                          const std::filesystem::path& tmp, const std::string& stateDir) {
  const std::string log = klovi::testing::readFile(keptLog);
  EXPECT_NE(log.find("signal received"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("exit\n")) << log;
  // Signal 0 only asks whether the pid exists; an unreaped zombie would still answer 0.
  EXPECT_EQ(::kill(recorder, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(permissionCheckFolder(tmp), std::nullopt);
  const int lock = ::open((stateDir + "/recording.lock").c_str(), O_RDONLY | O_CLOEXEC);
  // When open fails, as with no lock file, there is nothing to try.
  if (lock >= 0) {
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the capture lock is still held";
    ::close(lock);
  }
}

}  // namespace klovi::gui::app::testing
