/*
 * Checks how a wait asked for by Notion is read, stored and run down. retryAfterSeconds turns
 * response headers into seconds, hold stores such a wait from a given instant, and remainingWait
 * tells what is left of it. Instants are passed in, so nothing sleeps and results compare exactly.
 */
#include "klovi/delivery/notion/notion_rate_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace klovi::delivery {
namespace {

using namespace std::chrono_literals;
using Instant = NotionRateGate::Instant;

const Instant t0 = Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 11));

TEST(NotionRateGate, AHoldRunsDownAndOnlyEverMovesLater) {
  NotionRateGate gate;
  EXPECT_EQ(gate.remainingWait(t0), 0);
  gate.hold(10, t0);
  EXPECT_EQ(gate.remainingWait(t0), 10);
  EXPECT_EQ(gate.remainingWait(t0 + 6s), 4);
  EXPECT_EQ(gate.remainingWait(t0 + 20s), 0);

  // The second hold would end 25 seconds earlier, so it is ignored.
  NotionRateGate longer;
  longer.hold(30, t0);
  longer.hold(5, t0);
  EXPECT_EQ(longer.remainingWait(t0), 30);
}

TEST(NotionRateGate, HoldsAreClampedToAnHour) {
  // Infinity and NaN count as the longest wait, not as none.
  const struct {
    double seconds;
    double held;
  } cases[] = {{-5, 0},
               {1e9, 3600},
               {std::numeric_limits<double>::infinity(), 3600},
               {std::nan(""), 3600},
               {2.5, 2.5}};
  for (const auto& c : cases) {
    NotionRateGate gate;
    gate.hold(c.seconds, t0);
    EXPECT_EQ(gate.remainingWait(t0), c.held) << c.seconds;
  }
  NotionRateGate gate;
  // This hold ends at t0 + 10800 s, but seen from t0, as after a clock set back, the wait is still
  // capped at an hour.
  gate.hold(3600, t0 + 7200s);
  EXPECT_EQ(gate.remainingWait(t0), 3600);
}

TEST(NotionRateGate, RetryAfterReadsSecondsOrAnHttpDate) {
  // An unreadable or absent value gives 1 second and a past date 0. Spaces and tabs are trimmed, a
  // newline is not.
  const struct {
    NotionHeaders headers;
    double seconds;
  } cases[] = {
      {{{"Retry-After", "2"}}, 2},
      {{{"Retry-After", " \t2.5 "}}, 2.5},
      {{{"Retry-After", "99999"}}, 3600},
      {{{"Retry-After", std::string(400, '9')}}, 3600},
      {{{"Retry-After", "0." + std::string(400, '0') + "1"}}, 0},
      {{{"Retry-After", "soon"}}, 1},
      {{{"Retry-After", "1.2.3"}}, 1},
      {{{"Retry-After", "."}}, 1},
      {{{"Retry-After", ""}}, 1},
      {{{"Retry-After", "2\n"}}, 1},
      {{{"retry-after", "7"}}, 7},
      {{}, 1},
      {{{"Retry-After", "Wed, 11 Mar 2026 00:00:30 GMT"}}, 30},
      {{{"Retry-After", "Tue, 10 Mar 2026 23:00:00 GMT"}}, 0},
      {{{"Retry-After", "Thu, 12 Mar 2026 00:00:00 GMT"}}, 3600},
      {{{"Retry-After", "Wed, 11 Xyz 2026 00:00:30 GMT"}}, 1},
      {{{"Retry-After", "Wed, 31 Feb 2026 00:00:30 GMT"}}, 1},
  };
  for (const auto& c : cases) {
    const std::string shown = c.headers.empty() ? "(none)" : c.headers.begin()->second;
    EXPECT_EQ(NotionRateGate::retryAfterSeconds(c.headers, t0), c.seconds) << shown;
  }
}

}  // namespace
}  // namespace klovi::delivery
