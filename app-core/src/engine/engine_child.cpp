#include "engine/engine_child.h"

#include <unistd.h>

#include <cmath>

namespace klovi::app {

void writeToStandardError(const std::string& line) {
  // One write, so lines of concurrent callers never interleave; a short or
  // failed write to standard error has nowhere else to be reported.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

namespace internal {

EngineEnv engineEnvironment(platform::Environment& system, const EngineEnv& overlay) {
  EngineEnv env = system.variables();
  for (const auto& [key, value] : overlay) env[key] = value;
  return env;
}

std::chrono::steady_clock::time_point deadlineAfter(platform::Clock& clock, double seconds) {
  return clock.monotonicNow() + platform::timeoutBudget(seconds);
}

bool pollLatch(platform::Clock& clock, platform::ExitLatch& latch,
               std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  while (true) {
    if (latch.fired()) return true;
    if (stop.stop_requested() || clock.monotonicNow() >= deadline) return latch.fired();
    (void)clock.waitFor(kPollInterval, stop);
  }
}

std::string roundedSeconds(double seconds) {
  const double capped = std::chrono::duration<double>(platform::timeoutBudget(seconds)).count();
  return std::to_string(std::llround(capped));
}

void reportFailedKill(const EngineSeams& seams, std::string_view tag,
                      const platform::ChildProcessHandle::SignalOutcome& outcome) {
  if (outcome.kind != platform::ChildProcessHandle::SignalOutcome::Kind::failed) return;
  seams.diagnostics(std::string(tag) + "SIGKILL failed (errno " + std::to_string(outcome.error) +
                    ") — abandoning the engine process\n");
}

}  // namespace internal
}  // namespace klovi::app
