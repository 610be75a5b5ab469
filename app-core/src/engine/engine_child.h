// What the engine client's calls and sessions share about one engine child:
// its environment, polled waits on the monotonic clock and the kill report.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/exit_latch.h"

namespace klovi::app::internal {

inline constexpr std::chrono::milliseconds kPollInterval{50};

// The application's environment as `system` has it now, with every entry
// of `overlay` set over it.
EngineEnv engineEnvironment(platform::Environment& system, const EngineEnv& overlay);

// Now plus `seconds` under the time-out rule.
std::chrono::steady_clock::time_point deadlineAfter(platform::Clock& clock, double seconds);

// Polls `latch` every 50 ms until it fires (true), `deadline` passes or
// `stop` is requested (false unless it fired meanwhile). Blocks.
bool pollLatch(platform::Clock& clock, platform::ExitLatch& latch,
               std::chrono::steady_clock::time_point deadline, std::stop_token stop);

// `seconds` capped at one day (0 when not positive and finite), rounded to a
// whole number, halves away from zero, as decimal text.
std::string roundedSeconds(double seconds);

// Writes "<tag>SIGKILL failed (errno N) — abandoning the engine process"
// when `outcome` is a failed kill; nothing otherwise.
void reportFailedKill(const EngineSeams& seams, std::string_view tag,
                      const platform::ChildProcessHandle::SignalOutcome& outcome);

}  // namespace klovi::app::internal
