/*
 * Pins the text forms that MeasurementWeek, MeasurementDay and MeasurementLabel produce and
 * accept. Instants are turned into UTC labels, and those before the year 2000 give none. The other
 * checks set accepted strings against refused ones that differ by little, so a check that becomes
 * looser or stricter fails in one of the two lists.
 */
#include "klovi/app/routes/measurement_labels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace klovi::app {
namespace {

using namespace std::chrono;

platform::Instant utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return platform::Instant(sys_days(year(y) / month(m) / day(d))) + hours(h) + minutes(min) +
         seconds(s);
}

TEST(MeasurementWeekTest, LabelsFollowTheIsoWeekYearInUtc) {
  struct Case {
    platform::Instant date;
    std::optional<std::string> label;
  };
  // An ISO week belongs to the year of its Thursday. Sunday 3 January 2021 follows Thursday 31
  // December 2020, hence 2020-W53, and the next day opens 2021-W01.
  const Case cases[] = {
      {utc(2024, 12, 30, 12), "2025-W01"},  // Monday of the week holding 2 January 2025
      {utc(2021, 1, 3, 23, 59, 59), "2020-W53"},
      {utc(2021, 1, 4), "2021-W01"},
      {utc(2025, 1, 15, 10), "2025-W03"},
      {utc(2026, 12, 31), "2026-W53"},
      {utc(2000, 1, 2), std::nullopt},  // the last week of 1999
      {utc(2000, 1, 3), "2000-W01"},
      {utc(1999, 6, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeasurementWeek::label(c.date), c.label) << c.date.time_since_epoch().count();
  }
}

TEST(MeasurementWeekTest, OnlyWellFormedWeeksOfARealYearAreLabels) {
  for (const char* good : {"2025-W01", "2025-W52", "2020-W53", "2026-W53", "9999-W01"}) {
    EXPECT_TRUE(MeasurementWeek::isLabel(good)) << good;
  }
  // 2021 has only 52 ISO weeks, so its W53 is refused while that of 2020 and 2026 passes.
  for (const char* bad : {"2021-W53", "1999-W10", "2025-W00", "2025-W54", "2025-w01", "2025W01x",
                          "2025-W1", "2025-W011", "earlier", "", "２025-W01", "2025_W01"}) {
    EXPECT_FALSE(MeasurementWeek::isLabel(bad)) << bad;
  }
}

TEST(MeasurementDayTest, LabelsAndStartsOfDaysInUtc) {
  EXPECT_EQ(MeasurementDay::label(utc(2025, 2, 3, 23, 59, 59)), "2025-02-03");
  EXPECT_EQ(MeasurementDay::label(utc(1999, 12, 31, 23)), std::nullopt);
  EXPECT_EQ(MeasurementDay::start("2025-02-03"), utc(2025, 2, 3));
  EXPECT_EQ(MeasurementDay::start("2024-02-29"), utc(2024, 2, 29));
  // The date must exist and fill exactly ten characters: " 025-02-03" has the right length but a
  // space where a digit belongs.
  for (const char* bad : {"2025-02-30", "2025-2-03", "2023-02-29", "2025-13-01", "2025-00-10",
                          "1999-12-31", "2025/02/03", "2025-02-03 ", " 025-02-03", "2025-02-3a"}) {
    EXPECT_EQ(MeasurementDay::start(bad), std::nullopt) << bad;
  }
}

TEST(MeasurementLabelTest, ValidCampaignLabels) {
  const std::string longest(64, 'a');
  for (const std::string& good :
       {std::string("none"), std::string("spring-launch"), std::string("a"), std::string("0a"),
        std::string("1.2a"), std::string("a1.2"), std::string("1..2"), std::string("v2_beta.x"),
        longest}) {
    EXPECT_TRUE(MeasurementLabel::isValid(good)) << good;
  }
}

TEST(MeasurementLabelTest, RefusedCampaignLabels) {
  // Text whose dot-separated parts are all decimal or 0x numbers is refused, even with one
  // trailing dot as in "1.2."; a letter as in "a1.2" or an empty middle part as in "1..2" makes it
  // acceptable.
  for (const std::string& bad :
       {std::string(), std::string(65, 'a'), std::string("Spring"), std::string("spring launch"),
        std::string("-spring"), std::string(".spring"), std::string("_a"),
        std::string("caf\xc3\xa9"), std::string("0"), std::string("12345"), std::string("10.0.0.1"),
        std::string("1.2."), std::string("0x1f"), std::string("0x1f.7"), std::string("0x"),
        std::string("a/b"), std::string("a%20")}) {
    EXPECT_FALSE(MeasurementLabel::isValid(bad)) << bad;
  }
}

}  // namespace
}  // namespace klovi::app
