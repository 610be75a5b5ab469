/*
 * Looks up xdg-open in a colon-separated search path and starts it on a target. Both open
 * functions refuse the same targets and share one lookup. The plain one hands the launch to the
 * process table and reports only whether it started, while the checked one spawns the child itself
 * and waits briefly on a latch, so that an early failure comes back with its exit status.
 */
#include "klovi/platform/desktop_opener.h"

#include <map>
#include <memory>
#include <vector>

#include "child_spawn.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/exit_latch.h"
#include "klovi/platform/file_util.h"

namespace klovi::platform {
namespace {

// How long the opener is given to say it failed, in seconds.
constexpr double kSettleSeconds = 1;

}  // namespace

// Returns the first match in path order. With "/usr/bin:bin:/opt/x" it tries /usr/bin, skips the
// relative "bin", tries /opt/x, and gives up there because no colon is left.
std::optional<std::string> findProgram(std::string_view name, std::string_view searchPath,
                                       FileSystem& fs) {
  // A name holding a slash is already a path, and joining it to a folder could lead outside that
  // folder.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const std::size_t colon = searchPath.find(':');
    // Without a colon the count is npos, so the last entry is the whole remainder.
    const std::string_view folder = searchPath.substr(0, colon);
    // A relative entry would be read against this process's current
    // folder, which nobody chose for it.
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = joinPath(folder, name);
      const auto status = fs.stat(candidate);
      if (status && status->isRegular() && fs.checkAccess(candidate, {.execute = true})) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

bool openWithDesktop(const std::string& target, std::string_view searchPath, FileSystem& fs,
                     ProcessTable& processes) {
  // xdg-open would read a leading dash as an option, not as something to open.
  if (target.empty() || target.front() == '-') return false;
  const auto opener = findProgram("xdg-open", searchPath, fs);
  if (!opener) return false;
  // True means the opener was launched, not that the target opened.
  return processes.launchDetached(*opener, {target}).has_value();
}

std::expected<void, DesktopOpenFailure> openWithDesktopChecked(const std::string& target,
                                                               std::string_view searchPath,
                                                               FileSystem& fs, Clock& clock) {
  using Kind = DesktopOpenFailure::Kind;
  if (target.empty() || target.front() == '-')
    return std::unexpected(DesktopOpenFailure{Kind::refused});
  const auto opener = findProgram("xdg-open", searchPath, fs);
  if (!opener) return std::unexpected(DesktopOpenFailure{Kind::noOpener});
  using Stdio = ChildProcessHandle::Stdio;
  const std::vector<std::string> arguments = {target};
  const std::optional<std::map<std::string, std::string>> ownEnvironment;
  auto pid = internal::spawnChild({*opener, arguments, ownEnvironment, Stdio::nullDevice(),
                                   Stdio::nullDevice(), Stdio::nullDevice(),
                                   internal::SpawnRequest::Standing::ownSession});
  if (!pid) return std::unexpected(DesktopOpenFailure{Kind::notStarted});
  auto latch = std::make_shared<ExitLatch>();
  auto handle = internal::adoptChild(*pid, latch, /*leadsGroup=*/true);
  if (!handle) return std::unexpected(DesktopOpenFailure{Kind::notStarted});
  // Still running when the wait ends counts as success, so the exit status is read only after the
  // latch reports an end.
  const bool ended = latch->waitUncancellable(clock, kSettleSeconds);
  std::optional<DesktopOpenFailure> failed;
  if (ended) {
    const bool signaled =
        (*handle)->terminationReason() != ChildProcessHandle::TerminationReason::exit;
    const int status = (*handle)->exitStatus();
    // An exit with status 3 gives openerFailed, 3, false; a death by signal fails whatever the
    // status says.
    if (signaled || status != 0) failed = DesktopOpenFailure{Kind::openerFailed, status, signaled};
  }
  // Released without a kill: an opener that stays with the application it
  // started is reaped by its watcher whenever it ends.
  (*handle)->release(false);
  if (failed) return std::unexpected(*failed);
  return {};
}

}  // namespace klovi::platform
