// The statistics line of a finished row, from the table of its edge cases:
// rounding at the minute boundary, caps, values that are not numbers, and
// the talk share.
#include "klovi/app/recording/stats_blurb.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace klovi::app {
namespace {

TEST(StatsBlurbTest, LinesFromTheRecordingFacts) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double duration;
    long long words;
    double me;
    double others;
    bool speakers;
    // No value means that there is no line at all, which is not the same as an empty string.
    std::optional<std::string> line;
  };
  // Seconds round first: 59.5 becomes 60 and so 1 min. Halves go up, as 150 s is 2.5 and gives 3
  // min. A length is capped at 144000 min, while NaN, infinity and negative values count as 0.
  // Shares are parts of both talk times, 30 of 40 being 75%, and are left out when that sum is 0.
  // Uncapped, the last row would give 53% and 47%.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, false, std::nullopt},
      {0, 5, 0, 0, false, "0s · 5 words"},
      {42, 1, 0, 0, false, "42s · 1 words"},
      {59.4, 10, 0, 0, false, "59s · 10 words"},
      {59.5, 10, 0, 0, false, "1 min · 10 words"},
      {90, 10, 0, 0, false, "2 min · 10 words"},
      {150, 10, 0, 0, false, "3 min · 10 words"},
      {kNaN, 12, 0, 0, false, "0s · 12 words"},
      {kNaN, 0, 0, 0, false, std::nullopt},
      {-kInf, 3, 0, 0, false, "0s · 3 words"},
      {-5, 0, 0, 0, false, std::nullopt},
      {10'000'000, 7, 0, 0, false, "144000 min · 7 words"},
      {kInf, 7, 0, 0, false, "0s · 7 words"},
      {120, -4, 0, 0, false, "2 min · 0 words"},
      {600, 12345, 0, 0, false, "10 min · 12345 words"},
      {600, 900, 30, 10, false, "10 min · 900 words"},
      {600, 900, 30, 10, true, "10 min · 900 words · you 75% / others 25%"},
      {600, 900, 1, 2, true, "10 min · 900 words · you 33% / others 67%"},
      {600, 900, 0, 0, true, "10 min · 900 words"},
      {600, 900, 5, kNaN, true, "10 min · 900 words · you 100% / others 0%"},
      {600, 900, -5, 10, true, "10 min · 900 words · you 0% / others 100%"},
      {600, 900, 1, 1, true, "10 min · 900 words · you 50% / others 50%"},
      // Both talk times capped alike: an even share.
      {600, 900, 1e12, 9e11, true, "10 min · 900 words · you 50% / others 50%"},
  };
  for (const Case& c : cases) {
    // Names the inputs on a failure, as several rows expect the same text and the line alone would
    // not tell them apart.
    SCOPED_TRACE(testing::Message() << c.duration << "s " << c.words << " words " << c.me << "/"
                                    << c.others << (c.speakers ? " speakers" : ""));
    EXPECT_EQ(StatsBlurb::text(c.duration, c.words, c.me, c.others, c.speakers), c.line);
  }
}

// Goes through the same function with the cases combined: a capped or infinite length next to talk
// times that are negative or infinite.
TEST(StatsBlurbTest, LinesAsTheDeliveryNotificationShowsThem) {
  struct Case {
    double duration;
    long long words;
    double me;
    double others;
    bool speakers;
    std::optional<std::string> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {0, 0, 0, 0, false, std::nullopt},
      {nan, 0, 0, 0, true, std::nullopt},
      {0, 5, 1, 2, true, "0s \u00b7 5 words \u00b7 you 33% / others 67%"},
      {59.4, 1, 0, 0, true, "59s \u00b7 1 words"},
      {59.5, 1234567, 0, 0, false, "1 min \u00b7 1234567 words"},
      {150, -4, 0, 0, false, "3 min \u00b7 0 words"},
      {inf, 12, 3, inf, true, "0s \u00b7 12 words \u00b7 you 100% / others 0%"},
      {1e12, 1000, 1, 1, false, "144000 min \u00b7 1000 words"},
      {-1, 3, -2, 5, true, "0s \u00b7 3 words \u00b7 you 0% / others 100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatsBlurb::text(c.duration, c.words, c.me, c.others, c.speakers), c.expected)
        << c.duration << " " << c.words;
  }
}

}  // namespace
}  // namespace klovi::app
