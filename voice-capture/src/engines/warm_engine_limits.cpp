/*
 * Decides whether an engine is due for recycling: a missing or non-positive memory reading counts
 * as a yes, and a reading equal to its ceiling does not.
 */
#include "klovi/voice/engines/warm_engine_limits.h"

namespace klovi::voice {

bool WarmEngineLimits::wantsRecycle(const std::optional<app::EngineMemoryReport>& memory,
                                    std::int64_t jobsServed) const {
  if (!memory) return true;
  if (memory->rssKB <= 0 || memory->footprintKB <= 0) return true;
  if (memory->footprintKB > footprintCeilingKB) return true;
  if (memory->rssKB > rssCeilingKB) return true;
  return jobsServed >= maxJobs;
}

}  // namespace klovi::voice
