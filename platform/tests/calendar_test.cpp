// Dates in named zones, fixed-locale formatting and parsing, from tables.
#include "klovi/platform/calendar.h"

#include <gtest/gtest.h>

#include "klovi/platform/clock.h"

namespace klovi::platform {
namespace {

// Checks the conversions between instants and calendar fields or text in named time zones. Most
// tests walk a table that pairs Unix seconds with a zone and the expected text or fields, and
// build their zones through the helper below. Formatting and field extraction go from instant to
// wall clock, while parsing and instantFromComponents go back, where a wall-clock time may be
// missing, doubled or impossible. Bad input must come back as an invalidArgument error.
TimeZone zone(std::string_view id) {
  auto made = TimeZone::named(id);
  EXPECT_TRUE(made) << id;
  // After a failed lookup UTC stands in, so the caller can go on while the EXPECT above has
  // already marked the test as failed.
  return made ? *made : TimeZone::utc();
}

TEST(TimeZone, KnownNamesResolveAndUnknownOnesAreErrors) {
  EXPECT_EQ(zone("Europe/Berlin").id(), "Europe/Berlin");
  EXPECT_EQ(zone("UTC").id(), "UTC");
  EXPECT_EQ(zone("GMT+02:00").id(), "GMT+02:00");
  // Names are matched with their case, so "Europe/berlin" is refused, and an unknown name must not
  // quietly turn into some default zone.
  for (const char* bad : {"Mars/Olympus", "", "Europe/berlin", "Etc/Unknown"}) {
    auto made = TimeZone::named(bad);
    ASSERT_FALSE(made) << bad << " gave " << made->id();
    EXPECT_EQ(made.error().kind(), ErrorKind::invalidArgument) << bad;
  }
  // The machine's own zone can be anything, so only a non-empty name can be required.
  EXPECT_FALSE(TimeZone::system().id().empty());
}

struct FormatCase {
  std::int64_t seconds;
  const char* zone;
  const char* pattern;
  const char* expected;
};

// The clock-change rows come in pairs one second apart: in Berlin 01:59:59 +01:00 is followed by
// 03:00:00 +02:00 in spring, and 02:59:59 +02:00 by 02:00:00 +01:00 in autumn. The offset in the
// pattern tells the repeated hours apart.
TEST(FormatDate, WallClockTextAcrossDaylightSavingEdges) {
  const FormatCase cases[] = {
      // Berlin springs forward at 01:00 UTC on 2026-03-29 and falls back at
      // 01:00 UTC on 2026-10-25.
      {1774745999, "Europe/Berlin", "yyyy-MM-dd HH:mm:ss xxx", "2026-03-29 01:59:59 +01:00"},
      {1774746000, "Europe/Berlin", "yyyy-MM-dd HH:mm:ss xxx", "2026-03-29 03:00:00 +02:00"},
      {1792889999, "Europe/Berlin", "yyyy-MM-dd HH:mm:ss xxx", "2026-10-25 02:59:59 +02:00"},
      {1792890000, "Europe/Berlin", "yyyy-MM-dd HH:mm:ss xxx", "2026-10-25 02:00:00 +01:00"},
      // New York: 2026-03-08 07:00 UTC and 2026-11-01 06:00 UTC.
      {1772953199, "America/New_York", "yyyy-MM-dd HH:mm:ss xxx", "2026-03-08 01:59:59 -05:00"},
      {1772953200, "America/New_York", "yyyy-MM-dd HH:mm:ss xxx", "2026-03-08 03:00:00 -04:00"},
      {1793512799, "America/New_York", "yyyy-MM-dd HH:mm:ss xxx", "2026-11-01 01:59:59 -04:00"},
      {1793512800, "America/New_York", "yyyy-MM-dd HH:mm:ss xxx", "2026-11-01 01:00:00 -05:00"},
      // One instant, three dates.
      {1772839800, "UTC", "yyyy-MM-dd HH-mm", "2026-03-06 23-30"},
      {1772839800, "Asia/Tokyo", "yyyy-MM-dd HH-mm", "2026-03-07 08-30"},
      {1772839800, "America/Los_Angeles", "yyyy-MM-dd HH-mm", "2026-03-06 15-30"},
      // Fixed English names and ASCII digits whatever the user's locale.
      {1772870700, "Europe/Berlin", "EEEE, d MMMM yyyy 'at' h:mm a",
       "Saturday, 7 March 2026 at 9:05 AM"},
      {1772870700, "Europe/Berlin", "EEE d MMM", "Sat 7 Mar"},
      {1709208000, "GMT+02:00", "yyyy-MM-dd'T'HH:mm", "2024-02-29T14:00"},
      {-1, "UTC", "yyyy-MM-dd HH:mm:ss", "1969-12-31 23:59:59"},
  };
  for (const FormatCase& c : cases) {
    auto text = formatDate(fromUnixSeconds(c.seconds), zone(c.zone), c.pattern);
    ASSERT_TRUE(text) << c.zone << " " << c.pattern;
    EXPECT_EQ(*text, c.expected) << c.seconds << " in " << c.zone;
  }
}

TEST(FormatDate, SubSecondInstantsShowTheirOwnSecond) {
  // Half a second before the epoch is still 23:59:59 on the wall clock.
  auto before = fromUnixSeconds(0) - std::chrono::milliseconds(500);
  // The instant is -500 ms, which must round down to second -1 plus 500 ms. Rounding toward zero
  // would show second 0, which is 00:00:00 of the next day.
  EXPECT_EQ(*formatDate(before, TimeZone::utc(), "HH:mm:ss.SSS"), "23:59:59.500");
}

struct ComponentsCase {
  std::int64_t seconds;
  const char* zone;
  DateComponents expected;
};

// The last two fields are the weekday and the nanosecond. Saturday 7 March 2026 gives 7 and Sunday
// 29 March gives 1. Kiritimati is 14 hours ahead of UTC, so 23:30 on the 6th becomes 13:30 on the
// 7th.
TEST(DateComponents, FieldsInTheZoneWithSundayAsOne) {
  const ComponentsCase cases[] = {
      {1772870700, "Europe/Berlin", {2026, 3, 7, 9, 5, 0, 7, 0}},
      {1772870700, "America/New_York", {2026, 3, 7, 3, 5, 0, 7, 0}},
      {1774746000, "Europe/Berlin", {2026, 3, 29, 3, 0, 0, 1, 0}},
      {1772839800, "Pacific/Kiritimati", {2026, 3, 7, 13, 30, 0, 7, 0}},
      {1709208000, "UTC", {2024, 2, 29, 12, 0, 0, 5, 0}},
      {-1, "UTC", {1969, 12, 31, 23, 59, 59, 4, 0}},
  };
  for (const ComponentsCase& c : cases) {
    auto fields = dateComponents(fromUnixSeconds(c.seconds), zone(c.zone));
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, c.expected) << c.seconds << " in " << c.zone;
  }
  auto fraction =
      dateComponents(fromUnixSeconds(10) + std::chrono::nanoseconds(123456789), TimeZone::utc());
  EXPECT_EQ(fraction->nanosecond, 123456789);
}

TEST(InstantFromComponents, ResolvesGapsAndRepeatsAndRefusesImpossibleDates) {
  struct Case {
    DateComponents fields;
    const char* zone;
    std::int64_t expected;
  };
  // In the gap, 02:30 at +01:00 is 01:30 UTC, or 1774747800, which a Berlin clock shows as 03:30.
  // In the repeated hour, the first 02:30 is at +02:00, so 00:30 UTC; the second would be 3600
  // seconds later.
  const Case cases[] = {
      {{2026, 3, 7, 9, 5, 0}, "Europe/Berlin", 1772870700},
      // 02:30 does not exist that night: taken with the winter offset.
      {{2026, 3, 29, 2, 30, 0}, "Europe/Berlin", 1774747800},
      // 02:30 happens twice: the first one.
      {{2026, 10, 25, 2, 30, 0}, "Europe/Berlin", 1792888200},
      {{2024, 2, 29, 12, 0, 0}, "UTC", 1709208000},
  };
  for (const Case& c : cases) {
    auto instant = instantFromComponents(c.fields, zone(c.zone));
    ASSERT_TRUE(instant);
    EXPECT_EQ(unixSeconds(*instant), c.expected) << c.zone;
  }
  // Each entry is one step past a limit, and must be refused rather than rolled over, as 31 April
  // into 1 May.
  for (DateComponents bad :
       {DateComponents{2026, 2, 29, 0, 0, 0}, DateComponents{2026, 4, 31, 0, 0, 0},
        DateComponents{2026, 13, 1, 0, 0, 0}, DateComponents{2026, 1, 1, 24, 0, 0},
        DateComponents{2026, 1, 1, 0, 60, 0}}) {
    auto instant = instantFromComponents(bad, TimeZone::utc());
    ASSERT_FALSE(instant) << bad.month << "/" << bad.day << " " << bad.hour << ":" << bad.minute;
    EXPECT_EQ(instant.error().kind(), ErrorKind::invalidArgument);
  }
}

TEST(ParseDate, WholeTextMustMatchThePattern) {
  auto parsed = parseDate("2026-03-07 09:05", zone("Europe/Berlin"), "yyyy-MM-dd HH:mm");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(unixSeconds(*parsed), 1772870700);
  // A pattern without a time means midnight in the given zone, here 43200 seconds before the noon
  // used in the tables above.
  auto dayOnly = parseDate("2024-02-29", TimeZone::utc(), "yyyy-MM-dd");
  ASSERT_TRUE(dayOnly);
  EXPECT_EQ(unixSeconds(*dayOnly), 1709164800);
  // The refused texts have something left over, lack the time, name a day that does not exist, use
  // another layout, or are empty.
  for (const char* bad :
       {"2026-03-07 09:05 extra", "2026-03-07", "2026-02-30 10:00", "07.03.2026 09:05", ""}) {
    auto failed = parseDate(bad, TimeZone::utc(), "yyyy-MM-dd HH:mm");
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().kind(), ErrorKind::invalidArgument) << bad;
  }
}

TEST(ParseDate, TimesBeyondTheClocksYearsAreRefusedNotWrapped) {
  // A file of another program may name any four-digit year; an Instant's
  // nanoseconds reach only from 1678 to 2262.
  for (const char* far : {"9999-12-31 23:59:59", "0001-01-01 00:00:00", "2263-01-01 00:00:00"}) {
    auto parsed = parseDate(far, TimeZone::utc(), "yyyy-MM-dd HH:mm:ss");
    ASSERT_FALSE(parsed) << far << " read as " << unixSeconds(*parsed);
    EXPECT_EQ(parsed.error().kind(), ErrorKind::invalidArgument) << far;
  }
  // The same limit holds for fields: the year 3000 is about 32.5 billion seconds after the epoch,
  // while 64-bit signed nanoseconds end near 9.22 billion.
  auto far = instantFromComponents(DateComponents{3000, 1, 1, 0, 0, 0}, TimeZone::utc());
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind(), ErrorKind::invalidArgument);
  // Just inside the limit: 9214646400 seconds lies about 101 days before the largest instant, so
  // the range check must not refuse the whole year 2262.
  auto last = parseDate("2262-01-01 00:00:00", TimeZone::utc(), "yyyy-MM-dd HH:mm:ss");
  ASSERT_TRUE(last);
  EXPECT_EQ(unixSeconds(*last), 9214646400);
}

}  // namespace
}  // namespace klovi::platform
