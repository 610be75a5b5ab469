// app::WizardStep, OnboardingOutcome and OnboardingLogSink: what every
// step of the first-run walkthrough offers its flow (a check of the present
// state, the work that meets the step's goal, and a check of that work's
// result) and where the flow reports each step's fate. The walkthrough's
// remembered flags live in a FlagStorage (env/user_defaults_flag_storage.h).
//
// Threading: probe(), work() and verify() block their thread on files,
// children and servers; the flow runs them off the main thread, one at a
// time per step. A stop request (the application quits) reaches only the
// work of a step that can end it early.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "klovi/app/onboarding/step_error.h"
#include "klovi/app/onboarding/step_outcome.h"

namespace klovi::app {

class WizardStep {
 public:
  virtual ~WizardStep() = default;

  // The step's stable identifier; it names the step in the onboarding log.
  virtual std::string_view id() const = 0;
  // Whether the step's goal is already met, without doing its work.
  virtual StepOutcome probe() = 0;
  // Meets the step's goal. Errors: a StepError, refused for a choice the
  // step cannot use, cancelled, or failed; its context is the whole
  // sentence for the user.
  [[nodiscard]] virtual std::expected<void, StepError> work() = 0;
  // work(), for a caller that may ask it to stop. A step whose work takes
  // long ends it early once `stop` is requested, its error then cancelled;
  // any other step just works.
  [[nodiscard]] virtual std::expected<void, StepError> work(std::stop_token stop) {
    (void)stop;
    return work();
  }
  // Whether work() met the goal.
  virtual StepOutcome verify() = 0;
};

// A step's fate in the onboarding log; raw values are the case names.
enum class OnboardingOutcome { reached, completed, abandoned };

constexpr std::string_view rawValue(OnboardingOutcome outcome) {
  switch (outcome) {
    case OnboardingOutcome::reached:
      return "reached";
    case OnboardingOutcome::completed:
      return "completed";
    case OnboardingOutcome::abandoned:
      return "abandoned";
  }
  return "reached";
}

constexpr std::optional<OnboardingOutcome> onboardingOutcomeFromRaw(std::string_view raw) {
  for (auto outcome :
       {OnboardingOutcome::reached, OnboardingOutcome::completed, OnboardingOutcome::abandoned}) {
    if (rawValue(outcome) == raw) return outcome;
  }
  return std::nullopt;
}

class OnboardingLogSink {
 public:
  virtual ~OnboardingLogSink() = default;
  // True when the entry was recorded; the flow goes on either way.
  virtual bool log(std::string_view stepID, OnboardingOutcome outcome) = 0;
};

}  // namespace klovi::app
