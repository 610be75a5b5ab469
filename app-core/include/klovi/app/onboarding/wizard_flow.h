// app::WizardFlow: the first-run walkthrough's position over its ordered
// steps. The position and the completed flag live only in a FlagStorage, so
// a new flow over the same storage (after a restart) carries on where the
// last one stopped. One Continue (advance) passes every step whose goal is
// already met and runs the work of at most one step: the one the user was
// looking at. Each step's fate goes to an optional OnboardingLogSink.
//
// Stored keys: "wizard.completed" (Boolean), "wizard.currentIndex" (the
// 0-based step the user stands at; the step count once every step was
// passed) and "wizard.furthestIndex". An index read outside 0 ... count
// reads as 0; it is never repaired on read.
//
// Threading: no lock. The owner calls it from one thread and runs at most
// one advance() at a time; advance() blocks while a step probes, works and
// verifies.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/app/onboarding/wizard_step.h"

namespace klovi::app {

class WizardFlow {
 public:
  static constexpr std::string_view kCompletedKey = "wizard.completed";
  static constexpr std::string_view kIndexKey = "wizard.currentIndex";
  static constexpr std::string_view kFurthestIndexKey = "wizard.furthestIndex";

  // Keeps the three; writes nothing. `storage` and `log` (which may be
  // null: nothing is logged) must outlive the flow.
  WizardFlow(std::vector<std::shared_ptr<WizardStep>> steps, FlagStorage& storage,
             OnboardingLogSink* log);

  // "wizard.currentIndex" under the reading rule.
  std::int64_t currentIndex() const;
  bool isCompleted() const;
  // The larger of the furthest and the current index, each under the
  // reading rule.
  std::int64_t furthestIndex() const;

  // Moves on from the current step: skips satisfied steps (each logged
  // completed); at the step the call started on, runs its work (logged
  // reached) and its verify (logged completed when satisfied, and the
  // position moves past it). Answers satisfied when a step passed through
  // its work and verify, or when the walkthrough is complete; blocked with
  // the work's error text when the work failed (nothing stored); else the
  // outcome of the step the user now stands at. Nothing at all happens once
  // the walkthrough is completed. `stop` goes to the step's work: a work
  // ended by it fails as any other (blocked, nothing stored, no verify).
  StepOutcome advance(std::stop_token stop = {});

  // Jumps to `index` clamped to the steps (0 when there are none),
  // remembering the position left as reached, and leaves the completed
  // state.
  void setIndex(std::int64_t index);

  // Finishes the walkthrough; the first call logs the last step abandoned.
  void markCompleted();

  // Starts over: the flag and the current index are removed, the furthest
  // index stays; the step stood on (if any) is logged abandoned.
  void reset();

  std::size_t stepCount() const { return steps_.size(); }

 private:
  std::int64_t readIndex(std::string_view key) const;
  void storeIndex(std::int64_t index);
  void record(const WizardStep& step, OnboardingOutcome outcome) const;
  void storeFlag(std::string_view key, bool value);
  void storeInt(std::string_view key, std::int64_t value);
  void removeKey(std::string_view key);

  std::vector<std::shared_ptr<WizardStep>> steps_;
  FlagStorage& storage_;
  OnboardingLogSink* log_;
};

}  // namespace klovi::app
