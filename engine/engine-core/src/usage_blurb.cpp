/*
 * Builds a short readable summary from the statistics in a usage line: rounded length, word count
 * and, when there are speakers with talk time, each side's share.
 */
#include <fmt/format.h>

#include <cmath>

#include "klovi/engine/artifact_section.h"
#include "klovi/engine/usage_line.h"

namespace klovi::engine {
namespace {

// Decimal digits with "," between groups of three, as en_US_POSIX groups.
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  int lead = static_cast<int>(digits.size() % 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 `lead` is 1, so commas go before indexes 1 and 4, giving 1,234,567.
    if (i != 0 && static_cast<int>(i % 3) == lead) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> usageBlurb(std::string_view line) {
  // The same figures an artifact's statistics carry, read the same way.
  std::optional<delivery::ArtifactStats> stats = artifactStats(line);
  if (!stats) return std::nullopt;
  const double dur = stats->durationSec;
  const std::int64_t words = stats->words;

  std::string text;
  double secondsRounded = std::round(dur);
  // 59.4 rounds to 59 and shows as "59s"; 59.5 rounds to 60 and shows as "1 min".
  if (secondsRounded <= 59) {
    text = fmt::format("{}s", static_cast<std::int64_t>(secondsRounded));
  } else {
    double minutes = std::max(1.0, std::round(dur / 60));
    // Casting a double beyond the 64-bit range is undefined, hence the bound.
    text = fmt::format("{} min", minutes < 9.2e18 ? static_cast<std::int64_t>(minutes) : 0);
  }
  text += " \xC2\xB7 " + grouped(words) + " words";

  const double me = stats->talkSecMe;
  const double others = stats->talkSecOthers;
  if (stats->hasSpeakers && me + others > 0 && std::isfinite(me + others)) {
    // The second share is the remainder, so both add up to 100: 1 s against 2 s gives 33 and 67.
    auto p = static_cast<std::int64_t>(std::round(me / (me + others) * 100));
    text += fmt::format(" \xC2\xB7 you {}% / others {}%", p, 100 - p);
  }
  return text;
}

}  // namespace klovi::engine
