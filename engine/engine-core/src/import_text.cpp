#include "klovi/engine/import_text.h"

#include <fmt/format.h>

#include <cstdint>

#include "klovi/delivery/core/obsidian_naming.h"
#include "klovi/json/writer.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {

std::string jsonQuoted(std::string_view text) {
  std::string out;
  json::appendString(out, text, json::WritePolicy::canonical());
  return out;
}

std::string yamlQuoted(std::string_view text) {
  // jsonQuoted has replaced ill-formed UTF-8 and escaped every backslash,
  // so an inserted escape cannot merge with the text around it.
  const std::string json = jsonQuoted(text);
  std::string out;
  out.reserve(json.size());
  for (const char32_t scalar : platform::unicode::scalars(json)) {
    // YAML readers refuse DEL, C1 and the two noncharacters raw, and YAML
    // 1.1 takes NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR as line breaks.
    const bool escape = (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 ||
                        scalar == 0x2029 || scalar == 0xFFFE || scalar == 0xFFFF;
    if (escape) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(scalar));
    } else {
      platform::unicode::appendUtf8(out, scalar);
    }
  }
  return out;
}

std::string formatDate(std::chrono::system_clock::time_point instant,
                       const platform::TimeZone& zone, std::string_view pattern) {
  return platform::formatDate(instant, zone, pattern).value_or(std::string());
}

std::string fileTimestamp(std::chrono::system_clock::time_point instant,
                          const platform::TimeZone& zone) {
  return delivery::ObsidianNaming::fileTimestamp(instant, zone);
}

}  // namespace klovi::engine
