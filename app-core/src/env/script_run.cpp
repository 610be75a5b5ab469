#include "env/script_run.h"

#include <signal.h>

#include <chrono>
#include <memory>

#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/bounded_pipe_feeder.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/pipe.h"
#include "klovi/platform/unicode.h"

namespace klovi::app::internal {
namespace {

using platform::ChildProcessHandle;

constexpr double kPollSeconds = 0.05;
// How long a killed child gets to be reaped.
constexpr double kReapGraceSeconds = 2;
// How long the input's writer gets to notice its stop.
constexpr double kFeederGraceSeconds = 0.5;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

double remainingSeconds(platform::Clock& clock, std::chrono::steady_clock::time_point deadline) {
  return platform::secondsBetween(clock.monotonicNow(), deadline);
}

}  // namespace

std::string trimmedWhitespace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool ScriptRun::isExecutable(platform::FileSystem& fs, const std::string& path) {
  if (path.empty()) return false;
  auto status = fs.stat(path);
  return status && status->isRegular() && (status->mode & 0111) != 0;
}

std::optional<ScriptRun::Outcome> ScriptRun::run(const Request& request,
                                                 platform::Environment& system,
                                                 platform::Clock& clock, std::stop_token stop) {
  // Through the seam, so the child's environment is always exactly the
  // application's (as its Environment reports it) under the overlay.
  std::map<std::string, std::string> environment = system.variables();
  for (const auto& [key, value] : request.overlay) environment[key] = value;
  auto input = platform::Pipe::create();
  auto output = platform::Pipe::create();
  auto error = platform::Pipe::create();
  if (!input || !output || !error) return std::nullopt;

  const auto started = clock.monotonicNow();
  auto spawned = ChildProcessHandle::spawn(
      request.path, request.arguments, environment, ChildProcessHandle::Stdio::pipe(*input),
      ChildProcessHandle::Stdio::pipe(*output), ChildProcessHandle::Stdio::pipe(*error));
  if (!spawned) return std::nullopt;
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);
  // The child reads the input, if any, then end of file.
  std::unique_ptr<platform::BoundedPipeFeeder> feeder;
  if (request.input.empty()) {
    input->write.close();
  } else {
    feeder = platform::BoundedPipeFeeder::start(std::move(input->write), request.input);
  }

  auto outBuffer = std::make_shared<platform::CappedBuffer>(
      static_cast<std::ptrdiff_t>(request.outputCap), false);
  auto errBuffer = std::make_shared<platform::CappedBuffer>(
      static_cast<std::ptrdiff_t>(request.errorCap), false);
  auto outDrain = platform::BoundedPipeDrain::start(std::move(output->read), outBuffer);
  auto errDrain = platform::BoundedPipeDrain::start(std::move(error->read), errBuffer);
  const std::vector<platform::BoundedPipeDrain*> drains = {outDrain.get(), errDrain.get()};

  const auto deadline = started + platform::timeoutBudget(request.timeoutSeconds);
  platform::ExitLatch& latch = child->exitLatch();
  while (!latch.fired() && !stop.stop_requested() && clock.monotonicNow() < deadline) {
    (void)latch.waitUncancellable(clock, std::min(kPollSeconds, remainingSeconds(clock, deadline)));
  }
  if (!latch.fired() && stop.stop_requested() && request.onStop == OnStop::rideOut) {
    // A stop never cuts the program short: it keeps the rest of its limit.
    (void)latch.waitUncancellable(clock, remainingSeconds(clock, deadline));
  }

  Outcome outcome;
  if (!latch.fired()) {
    outcome.killed = true;
    // The child's whole group: what it started ends with it, so the pipes
    // reach their end now rather than after the grace below.
    (void)child->signal(SIGKILL);
    (void)latch.waitUncancellable(clock, kReapGraceSeconds);
  }
  if (feeder) {
    // A child that stopped reading must not hold the run.
    feeder->requestStop();
    (void)feeder->finished().waitUncancellable(clock, kFeederGraceSeconds);
  }
  outcome.pipesFinished =
      platform::BoundedPipeDrain::waitAllUncancellable(drains, clock, request.drainGraceSeconds);
  outcome.outputAtEnd = outDrain->sawEOF();
  outcome.exited = latch.fired();
  if (outcome.exited) {
    outcome.reason = child->terminationReason();
    outcome.status = child->exitStatus();
  }
  outcome.output = platform::unicode::repairedUtf8(outBuffer->data());
  outcome.error = trimmedWhitespace(platform::unicode::repairedUtf8(errBuffer->data()));
  child->release(true);
  // A drain still waiting on a pipe that a descendant of the child holds
  // is stopped as it goes: what it collected by now is all the run uses.
  return outcome;
}

}  // namespace klovi::app::internal
