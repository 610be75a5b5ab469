// The process's monotonic clock for every deadline of the providers.
//
// referenceInstant is taken on first use (thread-safe one-time
// initialisation) and never changes; monotonicNow() is the seconds elapsed
// since it on a clock that keeps counting while the machine sleeps
// (CLOCK_BOOTTIME) and never jumps with wall-clock changes.
#pragma once

#include <chrono>
#include <functional>

namespace klovi::summarize {

// The process-wide reference instant, as a CLOCK_BOOTTIME reading.
std::chrono::nanoseconds referenceInstant();

// Seconds (whole plus fraction) from referenceInstant to now. Thread-safe.
double monotonicNow();

// A source of seconds on the monotonic clock; tests pass their own.
using MonotonicSource = std::function<double()>;

}  // namespace klovi::summarize
