// voice::WarmEngineLimits: when a warm klovi-engine job server that has
// just answered a job is retired and replaced, and how long to wait after
// failed starts.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <optional>

#include "klovi/app/engine/engine_serve_line_scanner.h"

namespace klovi::voice {

struct WarmEngineLimits {
  std::int64_t footprintCeilingKB = 393216;  // 384 MiB
  std::int64_t rssCeilingKB = 2097152;       // 2 GiB
  std::int64_t maxJobs = 200;
  double armBackoff = 2.0;      // seconds: the first wait after a failed start
  double armBackoffMax = 60.0;  // seconds: the longest

  // The limits the application uses.
  static WarmEngineLimits standard() { return {}; }

  // True when the figures are absent, either is 0 or less, either is above
  // its ceiling (equal does not count), or `jobsServed` reached maxJobs.
  bool wantsRecycle(const std::optional<app::EngineMemoryReport>& memory,
                    std::int64_t jobsServed) const;

  friend bool operator==(const WarmEngineLimits&, const WarmEngineLimits&) = default;
};

}  // namespace klovi::voice
