// The split runs of HistoryActions: the resplit script's `candidates` (the
// engine's proposed cuts, under a time limit) and `apply` (the pieces made
// and delivered, without one).
#include <signal.h>

#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

#include "history/log_tee_state.h"
#include "history/split_piece_count.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/split_progress_scanner.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/pipe.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using platform::BoundedPipeDrain;
using platform::ChildProcessHandle;
using Stdio = platform::ChildProcessHandle::Stdio;

constexpr std::ptrdiff_t kCandidatesCap = 67'108'864;
constexpr std::ptrdiff_t kApplyOutputCap = 1'048'576;
constexpr std::ptrdiff_t kApplyErrorCap = 1024;
constexpr double kPollSeconds = 0.05;
// How long a killed candidates run gets to be reaped, and its reader to
// finish after an exit or a kill.
constexpr double kReapSeconds = 2;
constexpr double kCandidatesReaderSeconds = 1;
constexpr double kDrainGraceSeconds = 2;
constexpr double kDrainStopSeconds = 0.25;

bool unusableArgument(const std::string& value) { return value.empty() || value.front() == '-'; }

std::string temporaryDirectory(platform::Environment& env) {
  std::string folder = env.get("TMPDIR").value_or("");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "/tmp" : folder;
}

// Waits for a reader to reach the end of its pipe; one that does not (a
// grandchild of the script holds the pipe) is asked to stop and given a
// moment more.
void settle(BoundedPipeDrain& drain, platform::Clock& clock) {
  if (drain.finished().waitUncancellable(clock, kDrainGraceSeconds)) return;
  drain.requestStop();
  (void)drain.finished().waitUncancellable(clock, kDrainStopSeconds);
}

// The scanner of one apply run, fed from the error reader's thread.
struct SplitScannerBox {
  std::mutex lock;
  SplitProgressScanner scanner;
};

}  // namespace

std::optional<SplitCandidatesResult> HistoryActions::splitCandidates(
    const std::string& audioPath, const std::string& transcriptPath, double timeoutSeconds,
    std::stop_token stop) const {
  if (unusableArgument(audioPath) || unusableArgument(transcriptPath)) return std::nullopt;
  auto output = platform::Pipe::create();
  if (!output) return std::nullopt;
  auto spawned = ChildProcessHandle::spawn(
      env_.repoRoot + "/bin/klovi-resplit",
      {"candidates", audioPath, "--transcript", transcriptPath, "--segments"}, childEnvironment(),
      Stdio::nullDevice(), Stdio::pipe(*output), Stdio::nullDevice());
  if (!spawned) return std::nullopt;
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);
  auto buffer = std::make_shared<platform::CappedBuffer>(kCandidatesCap, /*keepTail=*/false);
  auto reader = BoundedPipeDrain::start(std::move(output->read), buffer);

  platform::Clock& clock = sys_.clock;
  const auto deadline = clock.monotonicNow() + platform::timeoutBudget(timeoutSeconds);
  platform::ExitLatch& exited = child->exitLatch();
  while (!exited.fired()) {
    if (stop.stop_requested() || clock.monotonicNow() >= deadline) break;
    const double left = platform::secondsBetween(clock.monotonicNow(), deadline);
    (void)exited.waitUncancellable(clock, std::min(kPollSeconds, left));
  }
  if (!exited.fired()) {
    // Overrun or given up: the script (the engine, which it becomes) dies
    // with whatever it printed so far.
    (void)child->signal(SIGKILL);
    (void)exited.waitUncancellable(clock, kReapSeconds);
    (void)reader->finished().waitUncancellable(clock, kCandidatesReaderSeconds);
    reader->requestStop();
    child->release(/*killIfRunning=*/true);
    return std::nullopt;
  }
  (void)reader->finished().waitUncancellable(clock, kCandidatesReaderSeconds);
  reader->requestStop();
  const bool succeeded =
      child->terminationReason() == ChildProcessHandle::TerminationReason::exit &&
      child->exitStatus() == 0;
  child->release(/*killIfRunning=*/true);
  if (!succeeded || buffer->didOverflow()) return std::nullopt;
  return SplitCandidatesParser::parse(platform::unicode::repairedUtf8(buffer->data()));
}

HistoryActions::SplitOutcome HistoryActions::split(const std::string& manifest,
                                                   const std::string& logTag,
                                                   std::function<void(int)> onPiece,
                                                   std::stop_token stop) const {
  const std::string manifestPath =
      temporaryDirectory(sys_.env) + "/klovi-split-" + sys_.random.uuid() + ".json";
  {
    auto file = sys_.fs.open(
        manifestPath,
        {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
    if (!file) return SplitOutcome::failed(0, false);
    if (!(*file)->write(manifest)) {
      file->reset();
      (void)sys_.fs.unlink(manifestPath);
      return SplitOutcome::failed(0, false);
    }
  }
  // From here on the manifest is removed on every way out; a removal that
  // fails only leaves a small owner-only file in the temporary folder.
  const auto removeManifest = [&] { (void)sys_.fs.unlink(manifestPath); };
  // A temporary folder named like an option would make the path one.
  if (unusableArgument(manifestPath)) {
    removeManifest();
    return SplitOutcome::failed(0, false);
  }

  std::map<std::string, std::string> environment = childEnvironment();
  environment["KLOVI_RESPLIT_LOG_TAG"] = logTag;
  auto output = platform::Pipe::create();
  auto error = platform::Pipe::create();
  std::expected<std::shared_ptr<ChildProcessHandle>, platform::Error> spawned =
      std::unexpected(platform::Error::notFound(env_.repoRoot + "/bin/klovi-resplit"));
  if (output && error) {
    spawned = ChildProcessHandle::spawn(env_.repoRoot + "/bin/klovi-resplit",
                                        {"apply", manifestPath}, environment, Stdio::nullDevice(),
                                        Stdio::pipe(*output), Stdio::pipe(*error));
  }
  if (!spawned) {
    removeManifest();
    return SplitOutcome::failed(0, false);
  }
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);

  // The log, the tee's flags and the scanner outlive both readers, which
  // are declared after them and so destroyed first.
  const std::unique_ptr<platform::File> log = transcribeLogHandle(sys_.fs, env_.stateDir);
  internal::LogTeeState tee;
  SplitScannerBox box;
  // The tail: the result is the output's last line, however long the rest.
  auto outBuffer = std::make_shared<platform::CappedBuffer>(kApplyOutputCap, /*keepTail=*/true);
  auto errBuffer = std::make_shared<platform::CappedBuffer>(kApplyErrorCap, /*keepTail=*/false);
  auto outReader = BoundedPipeDrain::start(std::move(output->read), outBuffer);
  auto errReader = BoundedPipeDrain::start(
      std::move(error->read), errBuffer,
      [logFile = log.get(), &tee, &box, &onPiece](const char* bytes, std::size_t count) {
        if (count < 1) return;
        // The tee's lock and the scanner's are never held together, and
        // neither while the log is written or onPiece runs.
        if (logFile != nullptr && !tee.didFail()) {
          if (logFile->write(std::string_view(bytes, count))) {
            tee.markWritten();
          } else {
            tee.markFailed();
          }
        }
        std::vector<int> pieces;
        {
          std::lock_guard lock(box.lock);
          pieces = box.scanner.feed(std::span(bytes, count), static_cast<std::ptrdiff_t>(count));
        }
        if (onPiece) {
          for (const int piece : pieces) onPiece(piece);
        }
      });

  {
    // The script has no time limit; only the caller's stop ends it early.
    std::stop_callback killOnStop(stop, [&child] { (void)child->signal(SIGKILL); });
    child->exitLatch().wait();
  }
  settle(*outReader, sys_.clock);
  settle(*errReader, sys_.clock);
  const bool exitedZero =
      child->terminationReason() == ChildProcessHandle::TerminationReason::exit &&
      child->exitStatus() == 0;
  child->release(/*killIfRunning=*/true);

  const bool logAvailable = log != nullptr && !tee.didFail() && tee.didWrite();
  const int landed = internal::splitPieceCount(platform::unicode::repairedUtf8(outBuffer->data()));
  removeManifest();
  // Status 0 without a piece is a failure too, never a split into nothing.
  if (exitedZero && landed >= 1) return SplitOutcome::split(landed);
  return SplitOutcome::failed(landed, logAvailable);
}

}  // namespace klovi::app
