// app::EngineServeSession: one klovi-engine child started as a job server
// (`transcribe --serve`), which loads its speech model once and transcribes
// one recording after another. The session hands over one job at a time and
// waits for its answer with a deadline, notices the child's exit and reports
// it to observers, and closes the child politely or kills it.
//
// Guarantees: never more than one job in flight; every submit returns
// exactly one outcome, also when the child hangs, dies, is killed or the
// session is closed; no wait outlives its time-out; the child is released to
// its exit watcher exactly once. A session dropped without close() is
// retired by its destructor, with a line on the diagnostics.
//
// Threading: start, submit and close block their calling thread; closeNow,
// onExit, observePhases and the accessors may be called from any thread.
// Observers run on the drains' or exit handling's threads, never under a
// lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/engine/engine_model_phase.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/engine/engine_serve_line_scanner.h"
#include "klovi/app/engine/engine_session_start_failure.h"
#include "klovi/app/engine/internal/engine_phase_relay.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/pipe.h"

namespace klovi::app {

namespace internal {
class OnceBox;
}

class EngineServeSession {
 public:
  using StartFailure = EngineSessionStartFailure;

  struct ExitInfo {
    std::optional<std::string> reason;  // of the exit line; none without one
    int status = 0;                     // exit code or signal number
    bool isCrash() const { return !reason || status != 0; }
    friend bool operator==(const ExitInfo&, const ExitInfo&) = default;
  };

  struct JobOutcome {
    // ok: the transcript is written. failed: the child took the job and gave
    // no transcript. notHandedOff: the job never reached a working child (the
    // caller may run it another way). lockBusy: another engine holds the
    // model-load lock. busy: another job is in flight.
    enum class Kind { ok, failed, notHandedOff, lockBusy, busy };
    Kind kind;
    std::int64_t ms = 0;
    std::string reason;
    std::optional<EngineMemoryReport> memory;

    static JobOutcome ok(std::int64_t ms, std::optional<EngineMemoryReport> memory) {
      return {Kind::ok, ms, {}, memory};
    }
    static JobOutcome failed(std::string reason, std::optional<EngineMemoryReport> memory = {}) {
      return {Kind::failed, 0, std::move(reason), memory};
    }
    static JobOutcome notHandedOff(std::string reason) {
      return {Kind::notHandedOff, 0, std::move(reason), std::nullopt};
    }
    static JobOutcome lockBusy() { return {Kind::lockBusy, 0, {}, std::nullopt}; }
    static JobOutcome busy() { return {Kind::busy, 0, {}, std::nullopt}; }
    friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
  };

  using PhaseObserver = std::function<void(EngineModelPhase)>;
  using ExitObserver = std::function<void(const ExitInfo&)>;
  using Spawned = std::function<void(const std::shared_ptr<EngineServeSession>&)>;

  // Starts `transcribe --serve --idle-exit S --max-jobs N` (S: `idleExit`
  // within 30..86,400, 300 when not finite, rounded; N: `maxJobs` within
  // 1..10,000) with `env` over the application's environment, and waits at
  // most `readyTimeout` (time-out rule) for its serving line, plus 1 s of
  // grace for the child's output to end. `onPhase` gets every model phase in
  // order; `onSpawned` gets the session once the child runs, before it is
  // ready. Failures: noEngine (empty path, nothing started), spawnFailed,
  // lockBusy (status 3: another engine holds the model-load lock),
  // diedBeforeReady with the failure reason (a child still running is
  // killed first); the session is then retired. Blocks; `stop` ends the
  // wait early.
  [[nodiscard]] static std::expected<std::shared_ptr<EngineServeSession>, StartFailure> start(
      EngineSeams seams, const std::string& engineBin, const EngineEnv& env, double idleExit,
      long maxJobs, double readyTimeout, PhaseObserver onPhase = nullptr,
      Spawned onSpawned = nullptr, std::stop_token stop = {});

  ~EngineServeSession();
  EngineServeSession(const EngineServeSession&) = delete;
  EngineServeSession& operator=(const EngineServeSession&) = delete;

  // Hands one recording to the child and waits for its answer, at most
  // `timeout` (time-out rule; not positive and finite: failed "invalid
  // transcription timeout"). Paths that isWireSafe refuses give notHandedOff
  // "a path could not be sent to the Klovi engine"; a job in flight gives
  // busy; a child gone or a retired session gives notHandedOff "the Klovi
  // engine had already left". A passed deadline kills the child: failed
  // "transcription didn't finish within Ns". Blocks.
  JobOutcome submit(const std::string& audio, const std::string& output, double timeout);

  // `observer` gets the exit exactly once: at once when it has been handled.
  void onExit(ExitObserver observer);
  // Replaces the phase observer; it is called at once with the latest phase.
  void observePhases(PhaseObserver observer);
  // Ends the child through the end of its input, killing it after 2 s, and
  // retires the session. Blocks at most about 6 s.
  void close();
  // Kills the child at once and retires the session. Never waits.
  void closeNow();

  pid_t pid() const { return pid_; }
  bool isAlive();
  std::int64_t jobsServed();
  std::optional<EngineMemoryReport> lastMemory();

  // Both paths absolute, without control characters, and the request line
  // (tab and line feed included) at most 8,192 bytes.
  static bool isWireSafe(std::string_view audio, std::string_view output);

  // How many sessions the destructor had to retire, process-wide.
  static int deinitRetirements();

  // Use start(); public for make_shared only.
  struct Parts;
  explicit EngineServeSession(Parts parts);

 private:
  struct Waiter {
    std::int64_t job = 0;
    std::shared_ptr<internal::OnceBox> box;
    std::stop_source deadline;
  };

  void applyPhase(EngineModelPhase phase);
  void noteEvent(const EngineServeEvent& event);
  void noteExited();
  void hookExit(const std::shared_ptr<EngineServeSession>& self);
  void startDeadline(const std::shared_ptr<internal::OnceBox>& box, double timeout,
                     std::stop_token cancel);
  int reapAfterFailedStart();
  void retire();
  void closeStdin();
  void releaseOnce();

  EngineSeams seams_;
  std::shared_ptr<platform::ChildProcessHandle> process_;
  std::mutex stdinMu_;  // held while the write end is used or closed
  platform::PipeEnd stdin_;
  std::unique_ptr<platform::BoundedPipeDrain> outDrain_;
  std::unique_ptr<platform::BoundedPipeDrain> errDrain_;
  std::shared_ptr<platform::CappedBuffer> errBuf_;
  pid_t pid_;
  std::weak_ptr<EngineServeSession> self_;

  std::mutex mu_;  // guards every field below
  bool stdinClosed_ = false;
  bool retired_ = false;
  bool sawServing_ = false;
  std::optional<std::string> exitReason_;
  std::vector<ExitObserver> exitObservers_;
  std::optional<ExitInfo> exitInfo_;
  std::int64_t jobsServed_ = 0;
  std::optional<EngineMemoryReport> lastMemory_;
  std::optional<Waiter> waiter_;
  // Its own lock: the last phase, replayed to a later observer.
  internal::EnginePhaseRelay phases_;
};

struct EngineServeSession::Parts {
  EngineSeams seams;
  std::shared_ptr<platform::ChildProcessHandle> process;
  platform::PipeEnd stdinEnd;
  std::unique_ptr<platform::BoundedPipeDrain> outDrain;
  std::unique_ptr<platform::BoundedPipeDrain> errDrain;
  std::shared_ptr<platform::CappedBuffer> errBuf;
};

}  // namespace klovi::app
