#include "klovi/platform/url_opener.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "child_spawn.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/exit_latch.h"

namespace klovi::platform {
namespace {

// How long the opener is given to say it failed, in seconds.
constexpr double kSettleSeconds = 1;

bool isWebURL(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  for (char c : url) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

bool openURL(std::string_view url, const std::string& program, Clock& clock) {
  if (!isWebURL(url)) return false;
  using Stdio = ChildProcessHandle::Stdio;
  const std::vector<std::string> arguments = {std::string(url)};
  const std::optional<std::map<std::string, std::string>> ownEnvironment;
  auto pid = internal::spawnChild({program, arguments, ownEnvironment, Stdio::nullDevice(),
                                   Stdio::nullDevice(), Stdio::nullDevice(),
                                   internal::SpawnRequest::Standing::ownSession});
  if (!pid) return false;
  auto latch = std::make_shared<ExitLatch>();
  auto handle = internal::adoptChild(*pid, latch, /*leadsGroup=*/true);
  if (!handle) return false;
  const bool ended = latch->waitUncancellable(clock, kSettleSeconds);
  const bool opened =
      !ended || ((*handle)->terminationReason() == ChildProcessHandle::TerminationReason::exit &&
                 (*handle)->exitStatus() == 0);
  // Released without a kill: an opener that stays with the browser is
  // reaped by its watcher whenever it ends.
  (*handle)->release(false);
  return opened;
}

}  // namespace klovi::platform
