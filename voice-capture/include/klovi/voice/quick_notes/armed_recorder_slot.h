// voice::ArmedRecorderSlot: the one place a capture object keeps at most one
// armed recorder and at most one arm attempt under way. Every change that
// ends or invalidates an attempt or an armed recorder advances the
// generation, so an attempt or a delayed decision holding an older number
// finds it stale and backs off instead of acting on a recorder that is no
// longer the current one.
//
// Empty (nothing in flight, nothing armed) -> arming (beginArm; its control
// added by registerInFlightControl) -> armed (publish). failArm returns
// arming to empty; take and abandonNow return armed to empty.
//
// Threading: every operation may come from any thread and decides under the
// slot's lock; controls are closed and recorders released after it is let
// go, so those calls may block (ArmedRecorder::release()).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "klovi/voice/quick_notes/armed_control.h"
#include "klovi/voice/quick_notes/armed_recorder.h"

namespace klovi::voice {

class ArmedRecorderSlot {
 public:
  struct Snapshot {
    std::optional<ArmedRecorder> armed;
    std::int64_t generation = 0;
    bool armInFlight = false;
  };

  // With nothing in flight and nothing armed: advances the generation, marks
  // an attempt of that number in flight (no control yet) and returns the
  // number. Otherwise none, nothing changed.
  std::optional<std::int64_t> beginArm();

  // When the attempt in flight and the slot both stand at `epoch`: keeps the
  // control with the attempt, true. Otherwise closes `control`, false.
  bool registerInFlightControl(std::shared_ptr<ArmedControl> control, std::int64_t epoch);

  // When the attempt in flight and the slot both stand at `epoch` and
  // nothing is armed: keeps a copy of `recorder` as armed, ends the attempt,
  // true. Otherwise false and nothing changed: the caller releases it.
  bool publish(const ArmedRecorder& recorder, std::int64_t epoch);

  // Ends the attempt in flight when it is the one of `epoch`, whatever the
  // slot's generation (an attempt made stale can still clear itself).
  void failArm(std::int64_t epoch);

  // The armed recorder, taken out, the generation advanced; none (and no
  // advance) when nothing is armed.
  std::optional<ArmedRecorder> take();

  // Takes the armed recorder, advances the generation, then closes the
  // attempt's control and releases that recorder. The attempt stays in
  // flight until it calls failArm, so no new arm begins before then.
  void abandonNow();

  Snapshot snapshot();

 private:
  struct InFlight {
    std::int64_t generation = 0;
    std::shared_ptr<ArmedControl> control;
  };

  std::mutex lock_;
  std::int64_t generation_ = 0;
  std::optional<InFlight> inFlight_;
  std::optional<ArmedRecorder> armed_;
};

}  // namespace klovi::voice
