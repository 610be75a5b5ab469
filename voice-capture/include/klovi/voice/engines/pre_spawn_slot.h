// voice::PreSpawnSlot: holds at most one pre-started klovi-engine
// transcriber (app::EngineTranscribeSession, `transcribe --await-input`),
// which loads its speech model while a capture is still recording, and
// decides who may use it. A capture that starts arms the slot for itself;
// that capture's transcription claims the engine; a capture given up
// abandons it; a newer capture displaces an older one's engine. Every step
// carries an epoch, so an engine that turns up for an epoch that is over is
// handed to the claimer already waiting for it, or abandoned. The slot also
// relays the engine's model phases, replaying the last one to a late
// observer.
//
// "Owner match" below: the caller's owner is none, or the slot's owner is
// none, or both are the same capture.
//
// Threading: every operation may run on any thread. One lock guards the
// fields, held only for field updates; waits, abandoning and the 2-second
// bound happen outside it. The observer is called with the lock held: it
// must be quick and must not call back into the slot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "klovi/app/engine/engine_transcribe_session.h"
#include "klovi/platform/clock.h"
#include "klovi/voice/engines/background_task.h"
#include "klovi/voice/engines/dictation_asr.h"
#include "klovi/voice/engines/quick_note_capture_id.h"

namespace klovi::voice {

class PreSpawnSlot {
 public:
  using Session = app::EngineTranscribeSession;
  using SessionPtr = std::shared_ptr<Session>;
  // Starts an engine for one epoch; never fails: none when the start failed.
  using StartTask = Task<SessionPtr>;

  // published: stored as the live engine. stale: the epoch is over and
  // nobody waits for this engine, so the publisher must abandon it.
  // claimPending: the epoch is over but a claim waits on that epoch's task
  // and will receive it: the publisher must leave it alone.
  enum class PublishOutcome { published, stale, claimPending };

  // What a re-armed or abandoned slot leaves behind, cleaned up outside the
  // lock by reap().
  struct Displaced {
    std::optional<StartTask> task;
    SessionPtr live;
    bool claimed = false;  // the engine belongs to a claimer: hands off

    // Nothing when claimed; else abandons the live engine (orderly), then
    // the task's engine when it is another one. With only a task, waits at
    // most 2 s for a task of its own that abandons the task's engine once it
    // has started, and leaves that task running past the 2 s. Blocks.
    void reap();

    std::shared_ptr<TaskGroup> tasks_;
    platform::Clock* clock_ = nullptr;
    std::function<void(const SessionPtr&)> onAbandoned_;
  };

  // Told of every engine the slot abandons or kills, after it did (any
  // thread, never under the lock): its owner cleans up what belongs to it.
  using Abandoned = std::function<void(const SessionPtr&)>;

  // `tasks` runs the detached abandons of reap(); `clock` bounds its wait.
  // Requires: `clock` outlives the slot and every Displaced it hands out.
  PreSpawnSlot(std::shared_ptr<TaskGroup> tasks, platform::Clock& clock,
               Abandoned onAbandoned = nullptr);

  // Arms the slot for a new capture: the new epoch and what the old one left
  // behind. None, changing nothing, when both owners exist and `owner` is
  // older than the slot's (the same capture may re-arm).
  std::optional<std::pair<std::int64_t, Displaced>> beginEpoch(
      std::optional<QuickNoteCaptureID> owner);

  // Records the starting task of the current epoch; false, storing nothing,
  // for any other epoch.
  bool park(StartTask task, std::int64_t epoch);

  // Offers a started engine (see PublishOutcome).
  PublishOutcome publish(const SessionPtr& session, std::int64_t epoch);

  // Relays a phase of the current epoch's engine; others are dropped.
  void notePhase(ASRModelPhase phase, std::int64_t epoch);

  // On an owner match, replaces the observer and replays the last phase to
  // it at once; otherwise nothing.
  void observePhases(ASRPhaseObserver observer, std::optional<QuickNoteCaptureID> owner);

  // Takes the pre-started engine for a transcription: waits for the start
  // task, then answers its engine. None at once without an owner match or a
  // parked task; none when the start failed or the engine has died (it is
  // then abandoned). Blocks.
  SessionPtr claim(std::optional<QuickNoteCaptureID> owner);

  // On an owner match, gives the engine up in an orderly way (reap) and
  // moves to a new epoch; the owner stays. Blocks.
  void abandonExisting(std::optional<QuickNoteCaptureID> owner);

  // Drops everything at once: no owner, a new epoch, a live engine killed
  // unless a claim received it. A start still running is only forgotten (its
  // publish answers stale). Never waits.
  void abandonNow();

  // For diagnostics and tests.
  std::int64_t epoch();
  std::optional<QuickNoteCaptureID> owner();
  bool hasParkedTask();
  // A parked start task has given its result.
  bool startSettled();

 private:
  bool ownerMatches(const std::optional<QuickNoteCaptureID>& owner) const;
  Displaced displaced(std::optional<StartTask> task, SessionPtr live, bool claimed);

  std::shared_ptr<TaskGroup> tasks_;
  platform::Clock& clock_;
  const Abandoned onAbandoned_;

  std::mutex mu_;  // guards every field below
  std::int64_t epoch_ = 0;
  std::optional<QuickNoteCaptureID> owner_;
  std::optional<StartTask> task_;
  SessionPtr live_;
  bool claimed_ = false;
  bool claimCompleted_ = false;
  std::set<std::int64_t> claimedEpochs_;
  ASRPhaseObserver observer_;
  std::optional<ASRModelPhase> lastPhase_;
};

}  // namespace klovi::voice
