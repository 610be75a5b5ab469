/*
 * Converts a volume snapshot to key=value lines and back. serialized() refuses a record with an
 * unusable pid, device or time, while parse() accepts text only if the required keys are present
 * and each value it knows passes its own strict parser. A failure on either side gives nullopt for
 * the whole record, so callers never get a partly filled snapshot.
 */
#include "klovi/voice/capture/output_duck_snapshot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace klovi::voice {
namespace {

// U+000A...U+000D, U+0085, U+2028 and U+2029 in UTF-8: any of them would
// end the value early or be read as a line of its own by some reader.
bool hasLineBreak(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D) return true;
    // The bounds tests keep a sequence cut off at the end of the text from being read past its
    // last byte.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      return true;
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto d = static_cast<unsigned char>(text[i + 2]);
      if (d == 0xA8 || d == 0xA9) return true;
    }
  }
  return false;
}

// True for empty text, so callers must rule that out first.
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int32_t> parsePid(std::string_view text) {
  // Ten digits always fit in 64 bits, so from_chars cannot overflow here. They can still exceed a
  // 32-bit pid, as 3000000000 does, which the range test below catches.
  if (text.empty() || text.size() > 10 || !allDigits(text)) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int64_t> OutputDuckSnapshot::epochSeconds(double time) {
  // The range is checked before the cast, because converting a double that does not fit the
  // integer is undefined. Staying below 1e10 also leaves at most ten digits, the longest text
  // epoch() accepts. 1700000000.9 becomes 1700000000.
  if (!std::isfinite(time) || time < 0 || time >= 1e10) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(time));
}

std::optional<double> OutputDuckSnapshot::epoch(std::string_view text) {
  if (text.empty() || text.size() > 10 || !allDigits(text)) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return static_cast<double>(value);
}

std::string OutputDuckSnapshot::render(float level) {
  // Non-finite levels become 0 and others are clamped. 0.25 renders as "0.250000", eight
  // characters, within the twelve parseLevel() allows.
  double value = std::isfinite(level) ? std::clamp(static_cast<double>(level), 0.0, 1.0) : 0.0;
  // to_chars ignores the locale: always a dot, never a grouping separator.
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

std::optional<float> OutputDuckSnapshot::parseLevel(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  if (std::count(text.begin(), text.end(), '.') > 1) return std::nullopt;
  // from_chars would also take a minus sign, "inf" or "nan", so only digits and a dot get through
  // to it.
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
    return std::nullopt;
  }
  float value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The whole text must be consumed, and a lone "." fails because it holds no number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > 1) return std::nullopt;
  return value;
}

std::optional<std::string> OutputDuckSnapshot::serialized() const {
  if (deviceUID.empty() || hasLineBreak(deviceUID)) return std::nullopt;
  const auto atSeconds = epochSeconds(at);
  if (pid <= 0 || !atSeconds) return std::nullopt;
  std::string text = "pid=" + std::to_string(pid) + "\n";
  // A missing start time just omits the line, but one that cannot be written as whole seconds
  // refuses the record.
  if (ownerStartedAt) {
    const auto started = epochSeconds(*ownerStartedAt);
    if (!started) return std::nullopt;
    text += "owner_started_at=" + std::to_string(*started) + "\n";
  }
  text += "device=" + deviceUID + "\n";
  text += "level=" + render(level) + "\n";
  // Without this line a later recovery cannot tell whether the level moved since, and restores
  // without that check.
  if (ducked) text += "ducked=" + render(*ducked) + "\n";
  text += "at=" + std::to_string(*atSeconds) + "\n";
  return text;
}

std::optional<OutputDuckSnapshot> OutputDuckSnapshot::parse(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  bool anyLine = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    anyLine = true;
    // Only the first '=' splits the line, so "device=a=b" keeps "a=b" as its value.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // A repeated key, known or not, makes the record ambiguous.
    if (!values.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))).second) {
      return std::nullopt;
    }
  }
  if (!anyLine) return std::nullopt;
  OutputDuckSnapshot snapshot;
  const auto pid = values.find("pid");
  const auto device = values.find("device");
  const auto level = values.find("level");
  const auto at = values.find("at");
  // These four keys are required; keys not looked up here are ignored.
  if (pid == values.end() || device == values.end() || level == values.end() ||
      at == values.end()) {
    return std::nullopt;
  }
  const auto pidValue = parsePid(pid->second);
  const auto levelValue = parseLevel(level->second);
  const auto atValue = epoch(at->second);
  if (!pidValue || !levelValue || !atValue || device->second.empty()) return std::nullopt;
  snapshot.pid = *pidValue;
  snapshot.deviceUID = device->second;
  snapshot.level = *levelValue;
  snapshot.at = *atValue;
  // An optional key may be absent, but a malformed value rejects the record. Treating it as absent
  // would silently lose the owner match or the moved-since check.
  if (auto it = values.find("owner_started_at"); it != values.end()) {
    snapshot.ownerStartedAt = epoch(it->second);
    if (!snapshot.ownerStartedAt) return std::nullopt;
  }
  if (auto it = values.find("ducked"); it != values.end()) {
    snapshot.ducked = parseLevel(it->second);
    if (!snapshot.ducked) return std::nullopt;
  }
  return snapshot;
}

}  // namespace klovi::voice
