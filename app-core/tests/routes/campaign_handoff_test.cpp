/*
 * Checks when a campaign label is stored next to the measurement state and when it is refused. A
 * label is kept if its form is valid, analytics are on, the install week is this week or the one
 * before, and no label was kept earlier; a refusal must leave the store as it was. Most tests call
 * keep() with a store that counts its writes and with the switch passed in. One goes through
 * keepLive(), which finds the switch in a real user-defaults document. Time is a fixed instant
 * passed to each call, so the results do not depend on the day of the run.
 */
#include "klovi/app/routes/campaign_handoff.h"

#include <gtest/gtest.h>

#include <chrono>

#include "klovi/app/routes/measurement_state.h"
#include "klovi/app/settings/system_profiling_preference.h"
#include "klovi/testing/temp_dir.h"
#include "measurement_store.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Outcome = CampaignHandoff::Outcome;
using namespace std::chrono;

// Builds the instant from calendar days in UTC, so neither the machine's time zone nor daylight
// saving can move a test across a week boundary.
platform::Instant utc(int y, unsigned m, unsigned d, int h = 0) {
  return platform::Instant(sys_days(year(y) / month(m) / day(d))) + hours(h);
}

// Wednesday of 2025-W03.
const platform::Instant kNow = utc(2025, 1, 15, 10);

TEST(CampaignHandoffTest, OnlyANewInstallWithinGraceKeepsTheLabel) {
  struct Case {
    std::optional<std::string> installWeek;
    Outcome expected;
  };
  // Against week 3, an install in week 3 or 2 is in time, while week 1 is two weeks back. Week 4
  // lies in the future and is refused like a late one. 2021 had only 52 ISO weeks, so its week 53
  // cannot be read.
  const Case cases[] = {
      {"2025-W03", Outcome::kept},           {"2025-W02", Outcome::kept},
      {"2025-W01", Outcome::tooLate},        {"2025-W04", Outcome::tooLate},
      {"earlier", Outcome::notANewInstall},  {std::nullopt, Outcome::notANewInstall},
      {"2021-W53", Outcome::notANewInstall},  // unreadable counts as none
  };
  for (const auto& c : cases) {
    // A new store for each case, since a label kept in one would make the next answer alreadyKept.
    testing::MeasurementStore store;
    if (c.installWeek)
      store.seed(MeasurementState::installWeekKey, JSONValue::string(*c.installWeek));
    const std::string before = store.document();
    EXPECT_EQ(CampaignHandoff::keep("spring-launch", store, true, kNow), c.expected)
        << c.installWeek.value_or("(none)");
    if (c.expected == Outcome::kept) {
      EXPECT_EQ(MeasurementState::load(store).label, "spring-launch");
    } else {
      // Seeding does not add to the write count, so 0 means that keep itself wrote nothing;
      // comparing the document shows that the content is unchanged too.
      EXPECT_EQ(store.writes, 0);
      EXPECT_EQ(store.document(), before);
    }
  }
}

TEST(CampaignHandoffTest, WithAnalyticsOffNothingIsStored) {
  testing::MeasurementStore store;
  store.seed(MeasurementState::installWeekKey, JSONValue::string("2025-W03"));
  EXPECT_EQ(CampaignHandoff::keep("spring-launch", store, false, kNow), Outcome::analyticsOff);
  // The capital letter makes the label invalid, and this answer comes although analytics are off:
  // the form is checked before the switch.
  EXPECT_EQ(CampaignHandoff::keep("Spring", store, false, kNow), Outcome::invalid);
  // Analytics are on here, so the length of 65 is the only ground for refusal.
  EXPECT_EQ(CampaignHandoff::keep(std::string(65, 'a'), store, true, kNow), Outcome::invalid);
  EXPECT_EQ(store.writes, 0);
}

TEST(CampaignHandoffTest, TheFirstLabelStaysAndAKeptOneIsReportedAgain) {
  testing::MeasurementStore store;
  store.seed(MeasurementState::installWeekKey, JSONValue::string("2025-W03"));
  // A sent mark left from before must not cover the new label: keeping the label clears it, or the
  // label would never be reported.
  store.seed(MeasurementState::labelSentKey, JSONValue::boolean(true));
  EXPECT_EQ(CampaignHandoff::keep("spring-launch", store, true, kNow), Outcome::kept);
  EXPECT_FALSE(MeasurementState::load(store).labelSent);
  store.seed(MeasurementState::labelSentKey, JSONValue::boolean(true));
  // The first keep did write, so the count starts again to measure the second call alone.
  store.writes = 0;
  EXPECT_EQ(CampaignHandoff::keep("autumn", store, true, kNow), Outcome::alreadyKept);
  EXPECT_EQ(store.writes, 0);
  const auto state = MeasurementState::load(store);
  EXPECT_EQ(state.label, "spring-launch");
  // A refused second label leaves the sent mark alone as well, so the first label is not reported
  // once more on its account.
  EXPECT_TRUE(state.labelSent);
}

TEST(CampaignHandoffTest, TheLiveHandoffFollowsTheAnalyticsSwitchInTheUserDefaults) {
  struct Case {
    const char* what;
    std::optional<JSONValue> stored;  // under "SUSendProfileInfo"
    bool installedDefault;
    Outcome expected;
  };
  // A stored Boolean beats the installed default in both directions, and the default counts only
  // when nothing is stored. A stored value of another type means off, even where the default is
  // on.
  const Case cases[] = {
      {"no value, installed off", std::nullopt, false, Outcome::analyticsOff},
      {"no value, installed on", std::nullopt, true, Outcome::kept},
      {"switched on", JSONValue::boolean(true), false, Outcome::kept},
      {"switched off", JSONValue::boolean(false), true, Outcome::analyticsOff},
      {"not a clean Boolean", JSONValue::string("YES"), true, Outcome::analyticsOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so neither a switch nor a label carries over to the next one.
    klovi::testing::TempDir dir;
    UserDefaults defaults(platform::FileSystem::posix(), dir / "user-defaults.json");
    ASSERT_TRUE(defaults.set(MeasurementState::installWeekKey, JSONValue::string("2025-W03")));
    if (c.stored) {
      ASSERT_TRUE(defaults.set(SystemProfilingPreference::kKey, *c.stored));
    }
    EXPECT_EQ(CampaignHandoff::keepLive("spring-launch", defaults, c.installedDefault, kNow),
              c.expected);
    // Read straight from the defaults and not through MeasurementState, which shows that the label
    // reached the document under its own key.
    const auto label = defaults.object(MeasurementState::labelKey);
    if (c.expected == Outcome::kept) {
      ASSERT_TRUE(label);
      EXPECT_EQ(*label, JSONValue::string("spring-launch"));
    } else {
      EXPECT_FALSE(label);
    }
  }
}

TEST(CampaignHandoffTest, GraceIsTheInstallWeekAndTheWholeWeekAfter) {
  // 2025-W02 runs from Monday 6 January to Sunday 12 January.
  EXPECT_TRUE(CampaignHandoff::isWithinGrace("2025-W02", utc(2025, 1, 6)));
  // The last hour of Sunday in week 3, the week after the install. One hour later it is Monday 20
  // January and the grace is over.
  EXPECT_TRUE(CampaignHandoff::isWithinGrace("2025-W02", utc(2025, 1, 19, 23)));
  EXPECT_FALSE(CampaignHandoff::isWithinGrace("2025-W02", utc(2025, 1, 20)));
  // An hour before the install week begins is outside as well, so the grace has a lower bound too.
  EXPECT_FALSE(CampaignHandoff::isWithinGrace("2025-W02", utc(2025, 1, 5, 23)));
  // Across the turn of the year: 2024-W52, then 2025-W01.
  EXPECT_TRUE(CampaignHandoff::isWithinGrace("2024-W52", utc(2025, 1, 1)));
  // This word stands in place of a week and names none, so there is no grace to be within.
  EXPECT_FALSE(CampaignHandoff::isWithinGrace("earlier", kNow));
}

}  // namespace
}  // namespace klovi::app
