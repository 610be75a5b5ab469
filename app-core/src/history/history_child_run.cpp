/*
 * Runs a child with only the pipes the request needs and puts a reader behind each one before
 * waiting, so that a child with much to print does not block on a full pipe. The order matters:
 * spawn, readers, wait or kill, settle the readers, copy the buffers, release. waitForExit turns
 * the child's exit callback into a wait that a stop or a deadline can end. Once a child exists the
 * caller always gets an Outcome, whose flags tell how far each step came.
 */
#include "history/history_child_run.h"

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/pipe.h"

namespace klovi::app::internal {
namespace {

using platform::ChildProcessHandle;
using Stdio = platform::ChildProcessHandle::Stdio;

constexpr double kReapGraceSeconds = 2;

// The exit, a stop request or the deadline, whichever comes first: true
// when the child has exited.
bool waitForExit(ChildProcessHandle& child, platform::Clock& clock, std::stop_token stop,
                 std::optional<double> timeoutSeconds) {
  // Shared with the callback, which may run after this function has returned on a stop or a
  // deadline and so must not refer to its locals.
  auto mu = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable_any>();
  auto exited = std::make_shared<bool>(false);
  child.whenExited([mu, cv, exited] {
    {
      std::lock_guard lock(*mu);
      *exited = true;
    }
    cv->notify_all();
  });
  // Taken only after the callback is registered: a callback run at once on this thread would
  // otherwise deadlock on the mutex. An exit before this point is not lost, as the flag keeps it.
  std::unique_lock lock(*mu);
  if (timeoutSeconds) {
    const auto deadline = clock.monotonicNow() + platform::timeoutBudget(*timeoutSeconds);
    return clock.waitUntil(lock, *cv, deadline, stop, [&] { return *exited; });
  }
  // No limit: wait an hour at a time, so no deadline arithmetic can
  // overflow.
  while (!stop.stop_requested()) {
    if (clock.waitUntil(lock, *cv, clock.monotonicNow() + std::chrono::hours(1), stop,
                        [&] { return *exited; })) {
      return true;
    }
  }
  // Read with the lock held: an exit that coincides with the stop counts as an exit, and the child
  // is then not reported as killed.
  return *exited;
}

}  // namespace

std::optional<HistoryChildRun::Outcome> HistoryChildRun::run(const Request& request,
                                                             platform::Clock& clock,
                                                             std::stop_token stop) {
  // A stop that came before the start gives the same none as a program that could not be started.
  if (stop.stop_requested()) return std::nullopt;
  std::optional<platform::Pipe> outPipe;
  std::optional<platform::Pipe> errPipe;
  const bool teeOutput = request.log != nullptr && request.logOutput;
  const bool teeError = request.log != nullptr && request.logError;
  // A stream that is only copied to the log needs a pipe as well; its reader then gets no buffer.
  if (request.output || teeOutput) {
    auto pipe = platform::Pipe::create();
    if (!pipe) return std::nullopt;
    outPipe.emplace(std::move(*pipe));
  }
  const bool wantsError = request.error || teeError;
  if (wantsError) {
    auto pipe = platform::Pipe::create();
    if (!pipe) return std::nullopt;
    errPipe.emplace(std::move(*pipe));
  }
  std::vector<std::string> arguments = request.arguments;
  auto spawned = ChildProcessHandle::spawn(
      request.executable, arguments, request.environment,
      request.inheritStandardInput ? Stdio::inherit() : Stdio::nullDevice(),
      outPipe ? Stdio::pipe(*outPipe) : Stdio::nullDevice(),
      errPipe ? Stdio::pipe(*errPipe) : Stdio::nullDevice());
  if (!spawned) return std::nullopt;
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);

  std::shared_ptr<platform::CappedBuffer> outBuffer;
  std::shared_ptr<platform::CappedBuffer> errBuffer;
  std::unique_ptr<platform::BoundedPipeDrain> outDrain;
  std::unique_ptr<platform::BoundedPipeDrain> errDrain;
  std::vector<platform::BoundedPipeDrain*> drains;
  // Gives an empty callback for a stream that is not copied to the log. The callback holds plain
  // pointers to the log and the tee, so both must outlive the readers; without a tee the result of
  // a write is dropped.
  auto teeInto = [&request](bool enabled) -> platform::BoundedPipeDrain::ChunkCallback {
    if (!enabled) return nullptr;
    platform::File* log = request.log;
    LogTeeState* state = request.tee;
    // The write happens outside the tee's lock; File::write repeats short
    // and interrupted writes, so a failure means the chunk did not land
    // whole.
    return [log, state](const char* bytes, std::size_t count) {
      if (log->write(std::string_view(bytes, count))) {
        if (state) state->markWritten();
      } else if (state) {
        state->markFailed();
      }
    };
  };
  if (outPipe) {
    if (request.output) {
      outBuffer = std::make_shared<platform::CappedBuffer>(
          static_cast<std::ptrdiff_t>(request.output->cap), request.output->keepTail);
    }
    outDrain =
        platform::BoundedPipeDrain::start(std::move(outPipe->read), outBuffer, teeInto(teeOutput));
    drains.push_back(outDrain.get());
  }
  if (errPipe) {
    if (request.error) {
      errBuffer = std::make_shared<platform::CappedBuffer>(
          static_cast<std::ptrdiff_t>(request.error->cap), request.error->keepTail);
    }
    errDrain =
        platform::BoundedPipeDrain::start(std::move(errPipe->read), errBuffer, teeInto(teeError));
    drains.push_back(errDrain.get());
  }

  Outcome outcome;
  if (!waitForExit(*child, clock, stop, request.timeoutSeconds)) {
    // Set even if the child exits by itself just before the signal; exitedZero() is then false
    // whatever its status.
    outcome.killed = true;
    (void)child->signal(SIGKILL);
    (void)child->exitLatch().waitUncancellable(clock, kReapGraceSeconds);
  }
  outcome.exited = child->exitLatch().fired();
  // A killed child not reaped within the grace time keeps the defaults, reason exit with status
  // -1, which cannot pass for success.
  if (outcome.exited) {
    outcome.reason = child->terminationReason();
    outcome.status = child->exitStatus();
  }
  outcome.pipesFinished =
      platform::BoundedPipeDrain::waitAllUncancellable(drains, clock, kDrainGraceSeconds);
  // A reader that ends because it was asked to counts as finished too, so pipesFinished does not
  // prove that the whole output was read; outputAtEnd tells that for the output pipe.
  if (!outcome.pipesFinished) {
    for (auto* drain : drains) drain->requestStop();
    outcome.pipesFinished =
        platform::BoundedPipeDrain::waitAllUncancellable(drains, clock, kDrainStopSeconds);
  }
  if (outDrain) outcome.outputAtEnd = outDrain->sawEOF();
  if (outBuffer) {
    outcome.output = outBuffer->data();
    outcome.outputOverflowed = outBuffer->didOverflow();
  }
  if (errBuffer) {
    outcome.error = errBuffer->data();
    outcome.errorOverflowed = errBuffer->didOverflow();
  }
  child->release(true);
  // A drain that did not stop in time is joined when it is destroyed here;
  // it has been asked to stop and ends within one poll.
  return outcome;
}

}  // namespace klovi::app::internal
