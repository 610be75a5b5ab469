// app::StepOutcome: the answer of a walkthrough step's probe: blocked with
// guidance for the user, satisfied, or in need of work.
//
// A plain value; any thread.
#pragma once

#include <string>

namespace klovi::app {

struct StepOutcome {
  enum class Kind { blocked, satisfied, needsWork };

  Kind kind = Kind::needsWork;
  std::string guidance;  // meaningful for blocked only

  static StepOutcome blocked(std::string guidance) { return {Kind::blocked, std::move(guidance)}; }
  static StepOutcome satisfied() { return {Kind::satisfied, {}}; }
  static StepOutcome needsWork() { return {Kind::needsWork, {}}; }

  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

}  // namespace klovi::app
