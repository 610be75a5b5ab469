#include "klovi/engine/import_text.h"

#include "klovi/delivery/core/obsidian_naming.h"
#include "klovi/json/writer.h"
#include "klovi/platform/calendar.h"

namespace klovi::engine {

std::string jsonQuoted(std::string_view text) {
  std::string out;
  json::appendString(out, text, json::WritePolicy::canonical());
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
