// voice::WarmEngineSlot: the holder of at most one warm klovi-engine job
// server (app::EngineServeSession, `transcribe --serve`), arming, idle or
// lent to one transcription. An epoch counter makes every late report about
// a superseded server harmless; crash-type failures start a back-off (2, 4,
// 8 ... 60 s with the standard limits); diagnosticNote says in one line why
// a press could not use a server.
//
// The slot starts nothing itself: its owner (SondrelASR) starts the server
// and reports each step, which the slot accepts or refuses.
//
// Threading: one lock guards every field and each operation holds it for
// its whole body, except that borrow() waits for an arm task and abandon()
// closes the held server without it, and sessions are killed only after
// it is released. Any thread. The phase observer is called with the lock
// held: it must not call back into the slot. The clock is read under the
// lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/engine/engine_serve_session.h"
#include "klovi/platform/clock.h"
#include "klovi/voice/engines/background_task.h"
#include "klovi/voice/engines/dictation_asr.h"
#include "klovi/voice/engines/warm_engine_limits.h"

namespace klovi::voice {

class WarmEngineSlot {
 public:
  using Session = app::EngineServeSession;
  using SessionPtr = std::shared_ptr<Session>;
  // The arm task: true when its server was published.
  using ArmTask = Task<bool>;

  // A lent server: `current` when its environment equals the borrower's,
  // `stale` when it differs.
  struct Borrow {
    enum class Kind { current, stale };
    Kind kind;
    SessionPtr session;
    std::int64_t epoch;
  };

  static constexpr std::size_t kMaxExitedEpochs = 64;

  // Requires: `clock` (its monotonic time) outlives the slot.
  WarmEngineSlot(WarmEngineLimits limits, platform::Clock& clock);

  // The epoch for a new server; none while arming is suppressed, an arm is
  // in flight, a server is held, a retired server is still alive, or the
  // back-off runs. A retired server found dead is forgotten.
  std::optional<std::int64_t> beginArm();
  // Stores the arm task / the just-spawned session with the in-flight
  // entry of the current epoch. registerInFlight kills a refused session at
  // once (after the lock is released).
  bool parkArm(ArmTask task, std::int64_t epoch);
  bool registerInFlight(const SessionPtr& session, std::int64_t epoch);
  // The serving session becomes the held server (with the environment it
  // was started with); refused for another epoch or when one is held.
  bool publish(const SessionPtr& session, std::int64_t epoch, const app::EngineEnv& env);
  // Why the last arm produced no server; kept only while none is held and
  // for the current epoch (or none).
  void noteArmFailure(std::string note, std::optional<std::int64_t> epoch);
  // Ends the in-flight entry of `epoch`; `crash` takes a back-off step.
  void failArm(std::int64_t epoch, bool crash);
  // The held server of `epoch` answered a job: the back-off is reset.
  void noteServed(std::int64_t epoch);

  // Lends the held server, first waiting (without the lock) for an arm task
  // in flight to finish. None when nothing is held or it is already lent.
  // Blocks.
  std::optional<Borrow> borrow(const app::EngineEnv& currentEnv);
  // Returns a lent server. Answers the session when it has been retired
  // (`recycle`, or it is no longer alive): the caller closes it.
  SessionPtr giveBack(std::int64_t epoch, bool recycle);
  // Forgets the retired session once it is no longer alive.
  void noteClosed(const SessionPtr& session);
  // The held server of `epoch` exited; a crash takes a back-off step; an
  // idle one is retired at once, a lent one at its giveBack.
  void noteExit(std::int64_t epoch, const Session::ExitInfo& info);
  void notePhase(ASRModelPhase phase, std::int64_t epoch);
  // Replaces the observer and replays the last phase to it.
  void observePhases(ASRPhaseObserver observer);

  // Why a press did not use a server, in one line; none when nothing is
  // wrong.
  std::optional<std::string> diagnosticNote();

  // Retires everything, killing every session at once, and suppresses
  // arming. Never waits.
  void abandonNow();
  // Retires everything; the held server is closed gracefully (blocks while
  // it closes), the others killed. Arming stays as it was.
  void abandon();

  // The owner's own steps under the lock: lift the arm suppression when the
  // warm engine is switched on; clear the in-flight entry of its epoch after
  // publish refused its server.
  void liftArmSuppression();
  void clearInFlight(std::int64_t epoch);

  // For the owner's decisions and for tests.
  bool holdsServer();
  bool armInFlight();
  std::int64_t armsBegun();
  std::size_t exitedEpochCount();
  // The current back-off step in seconds.
  double backoff();

 private:
  struct InFlight {
    std::int64_t epoch;
    std::optional<ArmTask> task;
    SessionPtr session;
  };
  struct Held {
    SessionPtr session;
    std::int64_t epoch;
    app::EngineEnv env;
  };

  bool accepts(std::int64_t epoch) const;
  void backoffStep();
  // Takes every session out of the slot and retires it, as abandonNow and
  // abandon share; the lock is held.
  void clearAll(SessionPtr& held, SessionPtr& inFlight, SessionPtr& closing);

  const WarmEngineLimits limits_;
  platform::Clock& clock_;

  std::mutex mu_;  // guards every field below
  std::int64_t generation_ = 0;
  std::optional<InFlight> inFlight_;
  std::optional<Held> held_;
  bool borrowed_ = false;
  SessionPtr closing_;
  double backoff_ = 0;
  std::optional<std::chrono::steady_clock::time_point> backoffUntil_;
  std::optional<ASRModelPhase> lastPhase_;
  ASRPhaseObserver observer_;
  bool armsSuppressed_ = false;
  std::set<std::int64_t> exitedEpochs_;
  std::int64_t armsBegun_ = 0;
  std::optional<std::string> armNote_;
};

}  // namespace klovi::voice
