// Model warm-up through the engine, with its JSON progress lines.
#include <condition_variable>
#include <csignal>
#include <deque>
#include <thread>
#include <utility>

#include "engine/engine_child.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using platform::ChildProcessHandle;

constexpr std::ptrdiff_t kStderrHeadBytes = 65536;
// A progress line is short; a longer one is not read, only counted.
constexpr std::size_t kMaxLineBytes = 65536;
// Lines waiting for the calling thread; the drain waits beyond this, so a
// flood fills the pipe instead of memory.
constexpr std::size_t kMaxQueuedLines = 1024;
constexpr double kGraceSeconds = 2;

// Standard output split into lines on the drain's thread and handed to the
// calling thread, which runs onEvent.
class LineQueue {
 public:
  void consume(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] != '\n') {
        if (pending_.size() < kMaxLineBytes) {
          pending_.push_back(bytes[i]);
        } else {
          overLong_ = true;
        }
        continue;
      }
      push(std::exchange(pending_, {}), std::exchange(overLong_, false));
    }
  }
  void finish() {
    if (!pending_.empty()) push(std::exchange(pending_, {}), overLong_);
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // The caller stops taking lines: the drain never waits for room again.
  void abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    cv_.notify_all();
  }
  // Waits at most 50 ms for lines; takes them all. Sets `ended` once every
  // line has been taken and the output ended.
  std::deque<std::pair<std::string, bool>> take(platform::Clock& clock, bool& ended) {
    std::unique_lock lock(mu_);
    (void)clock.waitUntil(lock, cv_, clock.monotonicNow() + internal::kPollInterval, {},
                          [this] { return !lines_.empty() || ended_; });
    auto taken = std::exchange(lines_, {});
    ended = ended_;
    cv_.notify_all();
    return taken;
  }

 private:
  void push(std::string line, bool overLong) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return lines_.size() < kMaxQueuedLines || abandoned_; });
    if (abandoned_) return;
    lines_.emplace_back(std::move(line), overLong);
    cv_.notify_all();
  }

  std::string pending_;  // the drain's thread only
  bool overLong_ = false;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::pair<std::string, bool>> lines_;
  bool ended_ = false;
  bool abandoned_ = false;
};

// SIGTERM now and, when it was delivered, SIGKILL after the grace to the
// child still in the slot.
void terminateThenKill(const std::shared_ptr<ChildProcessHandle::Slot>& slot,
                       platform::Clock& clock) {
  auto child = slot->get();
  if (!child) return;
  if (child->signal(SIGTERM).kind != ChildProcessHandle::SignalOutcome::Kind::sent) return;
  std::thread([slot, &clock] {
    clock.sleepFor(std::chrono::seconds(2));
    if (auto stillThere = slot->get()) stillThere->signal(SIGKILL);
  }).detach();
}

ProgressUpdate unknownFailure(int status) {
  ProgressUpdate u;
  u.stage = "error";
  u.errorClass = "unknown";
  u.displayMessage =
      "Engine exited with status " + std::to_string(status) + " without a structured error event.";
  u.retryable = true;
  return u;
}

}  // namespace

std::optional<std::string> EngineClient::diagnosticStderr() {
  std::lock_guard lock(diagnosticsMu_);
  return diagnosticStderr_;
}

long EngineClient::undecodableLines() {
  std::lock_guard lock(diagnosticsMu_);
  return undecodableLines_;
}

std::expected<void, EngineCallError> EngineClient::runWarmup(
    const EngineEnv& env, const std::function<void(const ProgressUpdate&)>& onEvent,
    std::stop_token stop) {
  platform::Clock& clock = seams_.clock;
  EngineEnv childEnv = internal::engineEnvironment(seams_.system, env);
  auto out = platform::Pipe::create();
  if (!out) return std::unexpected(EngineCallError::spawnFailed(out.error()));
  auto err = platform::Pipe::create();
  if (!err) return std::unexpected(EngineCallError::spawnFailed(err.error()));
  auto slot = std::make_shared<ChildProcessHandle::Slot>();
  auto latch = std::make_shared<platform::ExitLatch>();

  std::stop_callback onCancel(stop, [slot, &clock] { terminateThenKill(slot, clock); });
  if (stop.stop_requested()) return std::unexpected(EngineCallError::cancelled());
  auto spawned = ChildProcessHandle::spawn(
      engineBin_, {"--warmup", "--json-progress"}, childEnv, ChildProcessHandle::Stdio::inherit(),
      ChildProcessHandle::Stdio::pipe(*out), ChildProcessHandle::Stdio::pipe(*err), latch);
  if (!spawned) return std::unexpected(EngineCallError::spawnFailed(spawned.error()));
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);
  slot->set(child);
  // A cancellation that came while the slot was empty found nothing to stop.
  if (stop.stop_requested()) terminateThenKill(slot, clock);

  auto errHead = std::make_shared<platform::CappedBuffer>(kStderrHeadBytes, false);
  auto errDrain = platform::BoundedPipeDrain::start(std::move(err->read), errHead);
  auto queue = std::make_shared<LineQueue>();
  auto outDrain = platform::BoundedPipeDrain::start(
      std::move(out->read), nullptr,
      [queue](const char* bytes, std::size_t count) { queue->consume(bytes, count); },
      [queue] { queue->finish(); });

  long undecodable = 0;
  std::optional<std::string> lastTerminal;
  std::optional<ProgressUpdate> lastError;
  std::optional<std::chrono::steady_clock::time_point> exitedAt;
  for (bool ended = false; !ended;) {
    for (auto& [line, overLong] : queue->take(clock, ended)) {
      if (line.empty() && !overLong) continue;
      std::optional<ProgressUpdate> update = overLong ? std::nullopt : ProgressUpdate::decode(line);
      if (!update) {
        ++undecodable;
        continue;
      }
      onEvent(*update);
      if (update->stage == "ready" || update->stage == "error") lastTerminal = update->stage;
      if (update->stage == "error") lastError = *update;
    }
    // An engine that has exited while a grandchild holds its output open is
    // given the grace, then its output is no longer waited for.
    if (!ended && latch->fired()) {
      if (!exitedAt) exitedAt = clock.monotonicNow();
      if (clock.monotonicNow() - *exitedAt >= platform::timeoutBudget(kGraceSeconds)) break;
    }
  }
  queue->abandon();
  outDrain->requestStop();

  if (!internal::pollLatch(clock, *latch, internal::deadlineAfter(clock, kGraceSeconds), stop)) {
    child->signal(SIGKILL);
    latch->wait();
  }
  if (!errDrain->finished().waitUncancellable(clock, 0.5)) {
    errDrain->requestStop();
    (void)errDrain->finished().waitUncancellable(clock, 0.25);
  }
  {
    std::lock_guard lock(diagnosticsMu_);
    diagnosticStderr_ = platform::unicode::repairedUtf8(errHead->data());
    undecodableLines_ = undecodable;
  }
  const int status = child->exitStatus();
  slot->clear();
  child->release(true);
  if (stop.stop_requested()) return std::unexpected(EngineCallError::cancelled());
  if (status != 0) {
    return std::unexpected(EngineCallError::protocol(
        {EngineProtocolError::Kind::engineError, lastError ? *lastError : unknownFailure(status)}));
  }
  if (lastTerminal != "ready") {
    return std::unexpected(
        EngineCallError::protocol({EngineProtocolError::Kind::noTerminalEvent, std::nullopt}));
  }
  return {};
}

}  // namespace klovi::app
