#include "klovi/app/env/instance_lock.h"

#include <string>
#include <string_view>

#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

// A process id's decimal form is at most ten digits; anything longer is not
// one of ours.
constexpr std::size_t kMaxBytes = 32;

std::optional<std::int64_t> parsePid(std::string_view text) {
  if (text.size() < 2 || text.size() > 11 || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > 2147483647) return std::nullopt;
  return value;
}

}  // namespace

std::expected<InstanceLock, platform::Error> InstanceLock::take(platform::FileSystem& fs,
                                                                const std::string& stateDir,
                                                                std::int64_t ownPid) {
  std::string path = platform::joinPath(stateDir, kFileName);
  auto file = fs.open(path, {.read = true,
                             .write = true,
                             .create = true,
                             .noFollow = true,
                             .nonBlocking = true,
                             .mode = 0600});
  if (!file) return std::unexpected(file.error());
  const auto status = (*file)->stat();
  if (!status) return std::unexpected(status.error());
  if (!status->isRegular()) return std::unexpected(platform::Error::notRegular(path));
  if (auto locked = (*file)->tryLock(); !locked) return std::unexpected(locked.error());
  // Written over the last holder's line, then cut to it: a reader between
  // the two calls finds the rest of a longer old line after the new one, no
  // whole line, and names no process rather than a wrong one; a write that
  // fails leaves the file empty. Emptying the file first would free its
  // block and take another, a journalled change that cost the start a
  // fifth of a millisecond. The process id only tells the next start whom
  // it met; the lock holds without it.
  const std::string line = std::to_string(ownPid) + "\n";
  if (!(*file)->writeAt(0, line) || !(*file)->truncate(line.size())) (void)(*file)->truncate(0);
  return InstanceLock(std::move(*file), std::move(path));
}

std::optional<std::int64_t> InstanceLock::holder(platform::FileSystem& fs,
                                                 const std::string& stateDir) {
  auto file = fs.open(platform::joinPath(stateDir, kFileName),
                      {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return std::nullopt;
  const auto text = (*file)->readAll(kMaxBytes);
  if (!text) return std::nullopt;
  return parsePid(*text);
}

std::string InstanceLock::runningMessage(std::optional<std::int64_t> holder) {
  if (!holder) return "Klovi is already running.";
  return "Klovi is already running (process " + std::to_string(*holder) + ").";
}

}  // namespace klovi::app
