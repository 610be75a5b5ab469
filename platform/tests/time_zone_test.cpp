/*
 * Checks how the system time zone is chosen: from TZ where it names a known zone, otherwise from
 * the host's setting, with fixed environments standing in for the process's own.
 */
#include "klovi/platform/time_zone.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "klovi/platform/fixed_environment.h"

namespace klovi::platform {
namespace {

TEST(TimeZoneSystemTest, TheEnvironmentsTZNamesTheZone) {
  struct Case {
    std::string tz;
    std::string id;
  };
  // A leading colon, the zoneinfo folder and its "posix/" subfolder all drop out of the id.
  const Case cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {":/usr/share/zoneinfo/posix/Europe/Paris", "Europe/Paris"},
      {"UTC", "UTC"},
  };
  for (const Case& c : cases) {
    FixedEnvironment env(std::map<std::string, std::string>{{"TZ", c.tz}});
    EXPECT_EQ(TimeZone::system(env).id(), c.id) << c.tz;
  }
}

TEST(TimeZoneSystemTest, WithoutAUsableTZTheHostSettingHolds) {
  FixedEnvironment unset;
  const TimeZone host = TimeZone::system(unset);
  EXPECT_FALSE(host.id().empty());
  // The host's zone must itself be found by name, since it is the yardstick for the fallbacks
  // below.
  EXPECT_TRUE(TimeZone::named(host.id()).has_value());
  for (const char* tz : {"", ":", "Nowhere/Land", "/etc/localtime", "zoneinfo/"}) {
    FixedEnvironment env(std::map<std::string, std::string>{{"TZ", tz}});
    EXPECT_EQ(TimeZone::system(env), host) << tz;
  }
}

}  // namespace
}  // namespace klovi::platform
