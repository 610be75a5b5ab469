#include "klovi/platform/time_zone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

namespace klovi::platform {
namespace {

constexpr std::string_view kUnknownZone = "Etc/Unknown";
constexpr std::string_view kZoneInfo = "zoneinfo/";

}  // namespace

std::expected<TimeZone, Error> TimeZone::named(std::string_view id) {
  if (id.empty()) return std::unexpected(Error::invalidArgument("empty time zone name"));
  icu::UnicodeString name =
      icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
  // ICU answers every unknown name with its "Etc/Unknown" zone rather than
  // failing; that zone behaves like UTC and would hide the mistake.
  icu::UnicodeString resolved;
  if (zone != nullptr) zone->getID(resolved);
  std::string out;
  resolved.toUTF8String(out);
  if (zone == nullptr || *zone == icu::TimeZone::getUnknown() || out == kUnknownZone) {
    return std::unexpected(Error::invalidArgument("unknown time zone \"" + std::string(id) + "\""));
  }
  return TimeZone(std::move(out));
}

TimeZone TimeZone::utc() { return TimeZone("UTC"); }

std::optional<TimeZone> TimeZone::fromSetting(std::string_view setting) {
  std::string_view name = setting;
  // glibc's forms: a leading ':' and a path to a compiled zone file.
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (const size_t at = name.find(kZoneInfo); at != std::string_view::npos) {
    name.remove_prefix(at + kZoneInfo.size());
  }
  for (std::string_view tree : {"posix/", "right/"}) {
    if (name.starts_with(tree)) name.remove_prefix(tree.size());
  }
  if (name.empty() || name.front() == '/') return std::nullopt;
  auto zone = named(name);
  if (!zone) return std::nullopt;
  return *zone;
}

TimeZone TimeZone::system(Environment& env) {
  if (std::optional<std::string> tz = env.get("TZ")) {
    if (auto zone = fromSetting(*tz)) return *zone;
  }
  // The host's own setting: the link /etc/localtime points into the zone
  // database, or the name Debian also keeps in /etc/timezone.
  std::error_code error;
  const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) {
    if (auto zone = fromSetting(link.string())) return *zone;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (auto zone = fromSetting(line)) return *zone;
  }
  return utc();
}

}  // namespace klovi::platform
