#include "klovi/platform/time_zone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace klovi::platform {
namespace {

constexpr std::string_view kUnknownZone = "Etc/Unknown";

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

TimeZone TimeZone::system() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (zone == nullptr || *zone == icu::TimeZone::getUnknown()) return utc();
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  // The host may name a zone that the ICU data cannot build again by name.
  auto checked = named(out);
  return checked ? *checked : utc();
}

}  // namespace klovi::platform
