// One-shot transcription and the wording of a failed engine run.
#include <cmath>
#include <csignal>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include "engine/engine_child.h"
#include "engine/engine_text.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using platform::ChildProcessHandle;

// Caps the stderr kept for the failure reason, however much the engine writes.
constexpr std::ptrdiff_t kStderrTailBytes = 65536;
constexpr std::size_t kReasonCharacters = 300;
// Lines that begin like this report progress or waiting, so they do not explain a failure.
constexpr std::string_view kQuietPrefixes[] = {"klovi-model-phase:", "klovi-transcribe-progress:",
                                               "waiting:", "still waiting for the model-load lock"};

}  // namespace

// Keeps the last line that is neither blank nor a progress report, since later lines replace
// earlier ones: "loading", "bad audio file", "waiting: 3" gives "bad audio file". The status is
// mentioned only when no line qualifies.
std::string EngineClient::failureReason(int status, std::string_view stderrBytes) {
  const std::string text = platform::unicode::repairedUtf8(stderrBytes);
  std::string_view kept;
  std::size_t start = 0;
  // The bound is inclusive so that a last line without a newline is read too. For "a\n" the extra
  // pass at position 2 sees an empty line and skips it.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = internal::trimBlanks(std::string_view(text).substr(start, end - start));
    bool quiet = line.empty();
    for (std::string_view prefix : kQuietPrefixes) quiet = quiet || line.starts_with(prefix);
    if (!quiet) kept = line;
    start = end + 1;
  }
  if (!kept.empty()) return platform::unicode::firstGraphemes(kept, kReasonCharacters);
  return "the Klovi engine exited with status " + std::to_string(status);
}

// Runs one child for one recording and blocks until it exits, the time is up or a stop is
// requested. The child's stdout goes to the null device, so its exit status and stderr are all
// that is learned from it.
EngineTranscribeOutcome EngineClient::transcribeAudio(const std::string& input,
                                                      const std::string& output, double timeout,
                                                      const EngineEnv& env, PhaseCallback onPhase,
                                                      std::stop_token stop, WaitCallback onWait) {
  using Outcome = EngineTranscribeOutcome;
  if (engineBin_.empty()) return Outcome::failed("the Klovi engine isn't available in this build");
  if (!std::isfinite(timeout) || timeout <= 0) {
    return Outcome::failed("invalid transcription timeout");
  }
  auto err = platform::Pipe::create();
  if (!err) return Outcome::failed("couldn't start the Klovi engine: " + err.error().message());
  auto spawned = ChildProcessHandle::spawn(
      engineBin_, {"transcribe", input, output}, internal::engineEnvironment(seams_.system, env),
      ChildProcessHandle::Stdio::nullDevice(), ChildProcessHandle::Stdio::nullDevice(),
      ChildProcessHandle::Stdio::pipe(*err));
  if (!spawned) {
    return Outcome::failed("couldn't start the Klovi engine: " + spawned.error().message());
  }
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);

  // Shared with the drain, which fills it on its own thread while this call waits.
  auto tail = std::make_shared<platform::CappedBuffer>(kStderrTailBytes, true);
  platform::BoundedPipeDrain::ChunkCallback scan;
  if (onPhase || onWait) {
    // The drain calls back one chunk at a time on its own thread: the
    // scanner needs no lock.
    scan = [scanner = std::make_shared<EngineModelPhaseScanner>(), onPhase, onWait](
               const char* bytes, std::size_t count) {
      for (EngineModelPhase phase : scanner->feed(bytes, count, static_cast<long>(count))) {
        // The details of a wait are reported before its phase, and only if the scanner has them.
        if (phase == EngineModelPhase::waitingForDownload && onWait && scanner->lastWait()) {
          onWait(*scanner->lastWait());
        }
        if (onPhase) onPhase(phase);
      }
    };
  }
  auto drain = platform::BoundedPipeDrain::start(std::move(err->read), tail, std::move(scan));
  platform::Clock& clock = seams_.clock;
  platform::ExitLatch& latch = child->exitLatch();

  Outcome outcome;
  // True means that the child has exited. Stderr then gets up to a second to finish, because its
  // last lines hold the reason; the stop request after it keeps a pipe that is still open
  // elsewhere from holding things up.
  if (internal::pollLatch(clock, latch, internal::deadlineAfter(clock, timeout), stop)) {
    (void)drain->finished().waitUncancellable(clock, 1);
    drain->requestStop();
    const int status = child->exitStatus();
    outcome = status == 0 ? Outcome::ok() : Outcome::failed(failureReason(status, tail->data()));
  } else {
    // Read before the kill and the waits below, so a stop requested while the child is dying does
    // not turn a timeout into a cancellation.
    const bool cancelled = stop.stop_requested();
    // After the kill, the exit gets up to 2 s and stderr 1 s, so a timed-out call returns about 3
    // s late at worst.
    internal::reportFailedKill(seams_, "[transcribe] ", child->signal(SIGKILL));
    (void)latch.waitUncancellable(clock, 2);
    (void)drain->finished().waitUncancellable(clock, 1);
    drain->requestStop();
    outcome = Outcome::failed(cancelled ? std::string("transcription was cancelled")
                                        : "transcription didn't finish within " +
                                              internal::roundedSeconds(timeout) + "s");
  }
  // Both branches end here, after the exit status has been read where it is needed.
  child->release(true);
  return outcome;
}

}  // namespace klovi::app
