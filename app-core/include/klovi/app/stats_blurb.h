// app::StatsBlurb: the one-line facts of a recording that a row and the
// drain's "delivered" notification show: its length, its word count and,
// when the speakers were told apart, how the talking time was shared
// ("42 min · 1,234 words · you 40% / others 60%").
//
// Threading: a pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klovi::app {

class StatsBlurb {
 public:
  StatsBlurb() = delete;

  // Durations and talk times are capped at this many seconds (100 days).
  static constexpr double kCapSeconds = 8'640'000;

  // None when there is nothing to say (no usable duration and no words).
  // Values that are not finite or negative count as 0.
  static std::optional<std::string> text(double durationSec, std::int64_t words, double talkSecMe,
                                         double talkSecOthers, bool hasSpeakers);
};

}  // namespace klovi::app
