// SteppingClock: a manual clock whose every monotonic reading moves it on by
// a fixed step, so that code which reads the time between its steps sees
// each step take that long, without any waiting.
#pragma once

#include <chrono>

#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/manual_clock.h"

namespace klovi::summarize::testing {

class SteppingClock final : public platform::ClockWrapper {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : ClockWrapper(manual_), step_(step) {}

  // The reading, after which the clock is one step further on.
  std::chrono::steady_clock::time_point monotonicNow() override {
    const auto now = manual_.monotonicNow();
    manual_.advance(step_);
    return now;
  }
  void setStep(std::chrono::nanoseconds step) { step_ = step; }

 private:
  platform::ManualClock manual_;
  std::chrono::nanoseconds step_;
};

}  // namespace klovi::summarize::testing
