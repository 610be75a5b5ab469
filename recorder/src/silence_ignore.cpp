// The silence warning's buttons: the bundle's silence-ignore script keeps a
// recording going for the rest of the call or snoozes its automatic stop.
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "klovi/platform/file_util.h"
#include "notify_clicks.h"
#include "notify_modes.h"

namespace klovi::recorder {
namespace {

constexpr double kSilenceIgnoreWaitSeconds = 10;
constexpr double kStopGraceSeconds = 1;

// Looked up on each click, so a script added or removed between clicks is noticed. A missing file,
// a folder in its place or a file without the execute bit all give nullopt.
std::optional<std::string> silenceIgnoreScriptPath(NotifyContext& ctx) {
  const std::string path = platform::joinPath(ctx.resourceRoot, "lib/silence-ignore.sh");
  auto status = ctx.fs.stat(path);
  if (!status || status->type != platform::FileType::regular ||
      !ctx.fs.checkAccess(path, {.execute = true})) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

// Blocks its caller: with a wait of 10 s the worst case is about 12 s, being the wait and then one
// grace second after each of the two signals. The answer is a phrase for the log line, not a code
// to branch on.
std::string runSilenceIgnoreScript(NotifyContext& ctx, const std::string& script,
                                   const std::string& marker, std::optional<int> snoozeMinutes,
                                   double waitSeconds) {
  using Stdio = platform::ChildProcessHandle::Stdio;
  std::vector<std::string> arguments{marker};
  // The script tells the two buttons apart by its argument count: the marker alone means ignore,
  // marker plus minutes means snooze.
  if (snoozeMinutes) arguments.push_back(std::to_string(*snoozeMinutes));
  auto child =
      platform::ChildProcessHandle::spawn(script, arguments, std::nullopt, Stdio::nullDevice(),
                                          Stdio::nullDevice(), Stdio::nullDevice());
  if (!child) return "launch failed: " + child.error().message();
  auto& handle = **child;
  if (handle.exitLatch().waitUncancellable(ctx.clock, waitSeconds)) {
    const bool clean =
        handle.terminationReason() == platform::ChildProcessHandle::TerminationReason::exit &&
        handle.exitStatus() == 0;
    if (clean) return snoozeMinutes ? "snoozed" : "ignored";
    return "refused (status " + std::to_string(handle.exitStatus()) + ")";
  }
  (void)handle.signal(SIGTERM);
  // SIGTERM lets the script end by itself; only one still running after the grace second gets
  // SIGKILL. The last wait is bounded too, so this call returns even if no exit is ever reported.
  if (!handle.exitLatch().waitUncancellable(ctx.clock, kStopGraceSeconds)) {
    (void)handle.signal(SIGKILL);
    (void)handle.exitLatch().waitUncancellable(ctx.clock, kStopGraceSeconds);
  }
  // One fixed decimal, so a wait of 10 reads "timed out after 10.0s".
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  text << "timed out after " << waitSeconds << "s";
  return text.str();
}

void ignoreSilenceFromNotifyClick(NotifyContext& ctx, const std::string& marker,
                                  std::optional<int> snoozeMinutes, std::function<void()> then) {
  const long long handler = ctx.runtime.handlerBegin();
  // Pairs with handlerBegin() above: every path must run it exactly once, directly when there is
  // no script, otherwise after the script's outcome is logged.
  auto finish = [&ctx, handler, then] {
    ctx.runtime.handlerEnd(handler);
    if (then) then();
  };
  auto script = silenceIgnoreScriptPath(ctx);
  if (!script) {
    ctx.say("notify: no silence-ignore script to run\n");
    finish();
    return;
  }
  // The script may take seconds, so a thread of its own waits for it and the click returns at
  // once. Strings are captured by value because the caller's references end with this call.
  std::thread([&ctx, script = *script, marker, snoozeMinutes, finish] {
    const std::string outcome =
        runSilenceIgnoreScript(ctx, script, marker, snoozeMinutes, kSilenceIgnoreWaitSeconds);
    const std::string label = snoozeMinutes
                                  ? "snooze-silence " + std::to_string(*snoozeMinutes) + "m"
                                  : std::string("ignore-silence");
    ctx.say("notify: " + label + " click — " + outcome + "\n");
    // The end of the handler and `then` go through the runtime's post instead of running on this
    // worker thread.
    ctx.runtime.post(finish);
  }).detach();
}

}  // namespace klovi::recorder
