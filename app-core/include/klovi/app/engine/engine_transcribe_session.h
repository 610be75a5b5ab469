// app::EngineTranscribeSession: one klovi-engine child started in its
// await-input form (`transcribe --await-input <output>`) while a recording is
// still being made: it loads the speech model meanwhile, then waits for one
// line on standard input, the recording's path. finish hands that path over
// once; the child transcribes into the output file and exits, and its exit
// status is the only answer. abandon and abandonNow end a child that is no
// longer needed.
//
// Threading: start, finish and abandon block their calling thread;
// abandonNow, observePhases and the accessors may be called from any thread.
// Phase observers run on the standard-error drain's thread (or the starting
// thread for phases from before the session existed), never under a lock.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "klovi/app/engine/engine_model_phase.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/engine/engine_session_start_failure.h"
#include "klovi/app/engine/internal/engine_phase_relay.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/pipe.h"

namespace klovi::app {

class EngineTranscribeSession {
 public:
  using StartFailure = EngineSessionStartFailure;

  struct FinishOutcome {
    // failed: the child took the recording and gave no transcript, ran out
    // of time or was cancelled, or finish was refused. notHandedOff: the
    // recording never reached the child. ok: the transcript is written.
    enum class Kind { failed, notHandedOff, ok };
    Kind kind;
    std::string reason;

    static FinishOutcome ok() { return {Kind::ok, {}}; }
    static FinishOutcome failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
    static FinishOutcome notHandedOff(std::string reason) {
      return {Kind::notHandedOff, std::move(reason)};
    }
    friend bool operator==(const FinishOutcome&, const FinishOutcome&) = default;
  };

  using PhaseObserver = std::function<void(EngineModelPhase)>;
  using Spawned = std::function<void(const std::shared_ptr<EngineTranscribeSession>&)>;

  // Starts `transcribe --await-input <outputPath>` with `env` over the
  // application's environment and waits at most `readyTimeout` (time-out
  // rule) for the phase ready. `onPhase` gets every phase in order;
  // `onSpawned` gets the session before it is ready. Failures: noEngine
  // (nothing started), spawnFailed, lockBusy (status 3), diedBeforeReady with
  // the failure reason; the child is then reaped (its input closed, killed
  // after 2 s). Blocks; `stop` ends the wait early.
  [[nodiscard]] static std::expected<std::shared_ptr<EngineTranscribeSession>, StartFailure> start(
      EngineSeams seams, const std::string& engineBin, const std::string& outputPath,
      const EngineEnv& env, double readyTimeout, PhaseObserver onPhase = nullptr,
      Spawned onSpawned = nullptr, std::stop_token stop = {});

  EngineTranscribeSession(const EngineTranscribeSession&) = delete;
  EngineTranscribeSession& operator=(const EngineTranscribeSession&) = delete;
  ~EngineTranscribeSession();

  // Hands `audioPath` and a line feed to the child, then the end of its
  // input, and waits at most `timeout` for its exit. Only the first call
  // with a valid time-out hands over; a later one gives failed "the Klovi
  // engine was already given this capture". Other outcomes: failed "invalid
  // transcription timeout" (nothing handed over); notHandedOff with the
  // failure reason (the child had died) or "couldn't hand the recording to
  // the Klovi engine: ..."; failed "transcription was cancelled" or
  // "transcription didn't finish within Ns" (the child is killed), or the
  // failure reason of a non-zero status. Blocks; `stop` is seen within 50 ms.
  FinishOutcome finish(const std::string& audioPath, double timeout, std::stop_token stop = {});

  // Ends the child through the end of its input, killing it after 2 s, and
  // releases it. Blocks at most about 5 s.
  void abandon();
  // Closes the child's input and kills it at once. Never waits.
  void abandonNow();
  // Replaces the phase observer; called at once with the latest phase other
  // than ready, when there is one.
  void observePhases(PhaseObserver observer);

  const std::string& outputPath() const { return outputPath_; }
  bool isReady();
  bool isAlive();

  // Use start(); public for make_shared only.
  struct Parts;
  explicit EngineTranscribeSession(Parts parts);

 private:
  void applyPhase(EngineModelPhase phase);
  void closeStdin();
  void killAndReport();
  void finishDrainAndRelease(double exitWait);
  int reapAfterFailedStart();

  EngineSeams seams_;
  std::shared_ptr<platform::ChildProcessHandle> process_;
  std::mutex stdinMu_;  // held while the write end is used or closed
  platform::PipeEnd stdin_;
  std::unique_ptr<platform::BoundedPipeDrain> errDrain_;
  std::shared_ptr<platform::CappedBuffer> errBuf_;
  const std::string outputPath_;

  std::mutex mu_;  // guards every field below
  bool stdinClosed_ = false;
  bool handedOff_ = false;
  bool sawReady_ = false;
  // Its own lock: a phase before ready, replayed to a later observer.
  internal::EnginePhaseRelay phases_;
};

struct EngineTranscribeSession::Parts {
  EngineSeams seams;
  std::shared_ptr<platform::ChildProcessHandle> process;
  platform::PipeEnd stdinEnd;
  std::unique_ptr<platform::BoundedPipeDrain> errDrain;
  std::shared_ptr<platform::CappedBuffer> errBuf;
  std::string outputPath;
};

}  // namespace klovi::app
