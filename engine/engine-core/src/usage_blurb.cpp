#include <cmath>

#include <fmt/format.h>

#include "klovi/engine/json_value.h"
#include "klovi/engine/usage_line.h"

namespace klovi::engine {
namespace {

// A missing key, a non-number or a negative number reads as 0.
double ledgerNumber(const JSONValue::Object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  std::optional<double> n = it->second.number();
  if (!n || !(*n >= 0)) return 0;
  return *n;
}

// Decimal digits with "," between groups of three, as en_US_POSIX groups.
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  int lead = static_cast<int>(digits.size() % 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && static_cast<int>(i % 3) == lead) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> usageBlurb(std::string_view line) {
  auto parsed = JSONValue::parse(line);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const JSONValue::Object& o = parsed->objectValue();

  double wordsNumber = ledgerNumber(o, "words");
  double dur = ledgerNumber(o, "dur_sec");
  // Beyond 2^63 the count no longer fits; such a line reads as no words.
  auto words = wordsNumber < 9.2e18 ? static_cast<std::int64_t>(wordsNumber) : 0;
  if (words == 0 && dur == 0) return std::nullopt;

  std::string text;
  double secondsRounded = std::round(dur);
  if (secondsRounded <= 59) {
    text = fmt::format("{}s", static_cast<std::int64_t>(secondsRounded));
  } else {
    double minutes = std::max(1.0, std::round(dur / 60));
    text = fmt::format("{} min", minutes < 9.2e18 ? static_cast<std::int64_t>(minutes) : 0);
  }
  text += " \xC2\xB7 " + grouped(words) + " words";

  auto speakers = o.find("has_speakers");
  double me = ledgerNumber(o, "talk_sec_me");
  double others = ledgerNumber(o, "talk_sec_others");
  if (speakers != o.end() && speakers->second.isBool() && speakers->second.boolValue() &&
      me + others > 0 && std::isfinite(me + others)) {
    auto p = static_cast<std::int64_t>(std::round(me / (me + others) * 100));
    text += fmt::format(" \xC2\xB7 you {}% / others {}%", p, 100 - p);
  }
  return text;
}

}  // namespace klovi::engine
