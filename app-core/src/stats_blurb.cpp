/*
 * Builds a one-line summary of a recording, such as "2 min · 1,234 words" for 125 seconds and 1234
 * words. The talk shares are added only when there are speakers and some usable talk time.
 */
#include "klovi/app/stats_blurb.h"

#include <algorithm>
#include <cmath>

namespace klovi::app {
namespace {

constexpr std::string_view kSeparator = " \u00b7 ";

// Groups of three digits split by ",", as the fixed en_US_POSIX locale
// writes counts, whatever the user's locale.
std::string grouped(std::int64_t count) {
  // The first group takes the digits left over from threes: 1234567 has 7 digits, so lead is 1 and
  // commas go before indexes 1 and 4, giving "1,234,567". Expects a count of 0 or more.
  const std::string digits = std::to_string(count);
  std::string out;
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && i % 3 == lead) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

double usable(double seconds) {
  return std::isfinite(seconds) && seconds >= 0 ? std::min(seconds, StatsBlurb::kCapSeconds) : 0;
}

}  // namespace

std::optional<std::string> StatsBlurb::text(double durationSec, std::int64_t words,
                                            double talkSecMe, double talkSecOthers,
                                            bool hasSpeakers) {
  // With words present, an unusable duration still gives a line, which reads "0s".
  double duration = 0;
  if (std::isfinite(durationSec) && durationSec >= 0) {
    duration = std::min(durationSec, kCapSeconds);
    if (duration == 0 && words < 1) return std::nullopt;
  } else if (words < 1) {
    return std::nullopt;
  }
  words = std::max<std::int64_t>(words, 0);

  std::string line;
  const double rounded = std::round(duration);  // halves away from zero
  // Tests the rounded value, so 59.4 gives "59s" and 59.5 gives "1 min", never "60s".
  if (rounded <= 59) {
    line = std::to_string(static_cast<std::int64_t>(rounded)) + "s";
  } else {
    line = std::to_string(static_cast<std::int64_t>(std::max(1.0, std::round(duration / 60)))) +
           " min";
  }
  line += std::string(kSeparator) + grouped(words) + " words";

  const double me = usable(talkSecMe);
  const double others = usable(talkSecOthers);
  const bool shares = hasSpeakers && me + others > 0;
  if (shares) {
    // The second share is taken from 100 so the two always add up: 1 and 2 seconds give 33% and
    // 67%.
    const auto p = static_cast<std::int64_t>(std::round(me / (me + others) * 100));
    line += std::string(kSeparator) + "you " + std::to_string(p) + "% / others " +
            std::to_string(100 - p) + "%";
  }
  return line;
}

}  // namespace klovi::app
