#include "klovi/summarize/monotonic_clock.h"

#include <time.h>

namespace klovi::summarize {
namespace {

std::chrono::nanoseconds bootTimeNow() {
  timespec now{};
  // CLOCK_BOOTTIME cannot fail on Linux with a valid pointer.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds referenceInstant() {
  // A function-local static is initialised exactly once, even when several
  // threads ask at the same time.
  static const std::chrono::nanoseconds instant = bootTimeNow();
  return instant;
}

double monotonicNow() {
  const std::chrono::nanoseconds reference = referenceInstant();
  const std::chrono::nanoseconds elapsed = bootTimeNow() - reference;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return static_cast<double>(whole.count()) +
         static_cast<double>((elapsed - whole).count()) / 1e9;
}

}  // namespace klovi::summarize
