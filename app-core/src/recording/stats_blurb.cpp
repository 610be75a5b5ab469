#include "klovi/app/recording/stats_blurb.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace klovi::app::StatsBlurb {
namespace {

bool usable(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

double capped(double seconds) { return usable(seconds) ? std::min(seconds, kMaxSeconds) : 0; }

// std::llround rounds halves away from zero; every value here lies within
// 0..kMaxSeconds, far inside its range.
std::string durationPart(double seconds) {
  const long long whole = std::llround(seconds);
  if (whole <= 59) return fmt::format("{}s", whole);
  return fmt::format("{} min", std::max(1LL, std::llround(seconds / 60)));
}

}  // namespace

std::optional<std::string> text(double durationSec, long long words, double talkSecMe,
                                double talkSecOthers, bool hasSpeakers) {
  double duration = 0;
  if (usable(durationSec)) {
    duration = std::min(durationSec, kMaxSeconds);
    if (duration == 0 && words < 1) return std::nullopt;
  } else if (words < 1) {
    return std::nullopt;
  }
  // The POSIX English locale has no grouping size, so counts are plain
  // digits; every count is written the same way.
  std::string line = fmt::format("{} · {} words", durationPart(duration), std::max(0LL, words));

  const double me = capped(talkSecMe);
  const double others = capped(talkSecOthers);
  if (hasSpeakers && me + others > 0) {
    const long long share = std::llround(me / (me + others) * 100);
    line += fmt::format(" · you {}% / others {}%", share, 100 - share);
  }
  return line;
}

}  // namespace klovi::app::StatsBlurb
