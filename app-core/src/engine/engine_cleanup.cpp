// Text cleanup through the engine.
#include <cmath>
#include <csignal>

#include "engine/engine_child.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/bounded_pipe_feeder.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using platform::ChildProcessHandle;

constexpr std::ptrdiff_t kMaxOutputBytes = 262144;

}  // namespace

std::optional<std::string> EngineClient::cleanupText(const std::string& text, double timeout,
                                                     const EngineEnv& env, std::stop_token stop) {
  if (engineBin_.empty() || text.size() > kMaxCleanupInputBytes || !std::isfinite(timeout) ||
      timeout <= 0) {
    return std::nullopt;
  }
  auto in = platform::Pipe::create();
  auto out = platform::Pipe::create();
  auto err = platform::Pipe::create();
  if (!in || !out || !err) return std::nullopt;
  auto spawned = ChildProcessHandle::spawn(
      engineBin_, {"cleanup", "-"}, internal::engineEnvironment(seams_.system, env),
      ChildProcessHandle::Stdio::pipe(*in), ChildProcessHandle::Stdio::pipe(*out),
      ChildProcessHandle::Stdio::pipe(*err));
  if (!spawned) return std::nullopt;
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);

  auto feeder = platform::BoundedPipeFeeder::start(std::move(in->write), text);
  auto errDrain = platform::BoundedPipeDrain::start(std::move(err->read), nullptr);
  auto output = std::make_shared<platform::CappedBuffer>(kMaxOutputBytes, false);
  auto outDrain = platform::BoundedPipeDrain::start(std::move(out->read), output);
  platform::Clock& clock = seams_.clock;
  platform::ExitLatch& latch = child->exitLatch();

  bool exited = internal::pollLatch(clock, latch, internal::deadlineAfter(clock, timeout), stop);
  bool complete = false;
  if (exited) {
    complete =
        internal::pollLatch(clock, outDrain->finished(), internal::deadlineAfter(clock, 2), stop) &&
        outDrain->sawEOF();
  } else {
    internal::reportFailedKill(seams_, "[cleanup] ", child->signal(SIGKILL));
    (void)internal::pollLatch(clock, latch, internal::deadlineAfter(clock, 2), stop);
    (void)internal::pollLatch(clock, outDrain->finished(), internal::deadlineAfter(clock, 1), stop);
  }
  outDrain->requestStop();
  errDrain->requestStop();
  feeder->requestStop();
  (void)platform::BoundedPipeDrain::waitAllUncancellable({outDrain.get(), errDrain.get()}, clock,
                                                         0.5);
  (void)feeder->finished().waitUncancellable(clock, 0.5);
  const int status = child->exitStatus();
  child->release(true);

  if (!exited || !complete || status != 0 || output->didOverflow()) return std::nullopt;
  std::string cleaned(
      platform::unicode::trimWhiteSpace(platform::unicode::repairedUtf8(output->data())));
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace klovi::app
