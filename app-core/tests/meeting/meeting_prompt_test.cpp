// The recorder's command lines for the meeting prompt and its withdrawal,
// and the rule of when a prompt on screen is withdrawn.
#include <gtest/gtest.h>

#include "klovi/app/meeting/meeting_detect_availability.h"
#include "klovi/app/meeting/meeting_detect_notification.h"
#include "klovi/app/meeting/meeting_prompt_lifetime.h"
#include "klovi/platform/clock.h"

namespace klovi::app {
namespace {

using Args = std::vector<std::string>;

std::chrono::system_clock::time_point at(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

TEST(MeetingDetectNotificationTest, ThePromptIsSixArgumentsInOrder) {
  EXPECT_EQ(MeetingDetectNotification::arguments(),
            (Args{"--notify", "Meeting started", "Click to start recording.",
                  "klovi-app:record-start", "--no-prompt", "--meeting-prompt"}));
}

TEST(MeetingDetectNotificationTest, WithdrawalNamesWholeSecondsInRange) {
  const struct {
    double seconds;
    std::optional<Args> args;
  } cases[] = {
      {1'700'000'000.9, Args{"--withdraw-meeting-prompt", "--before=1700000000"}},
      // The clock's nanoseconds end in 2262, before the recorder's ten digits
      // run out: the upper bound cannot be reached from a time point.
      {9'000'000'000.5, Args{"--withdraw-meeting-prompt", "--before=9000000000"}},
      {1.0, Args{"--withdraw-meeting-prompt", "--before=1"}},
      {0.5, std::nullopt},
      {-5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeetingDetectNotification::withdrawArguments(at(c.seconds)), c.args) << c.seconds;
  }
}

TEST(MeetingPromptLifetimeTest, StepsFollowTheTable) {
  using Step = MeetingPromptLifetime::Step;
  const struct {
    bool outstanding, present, forgotten, scheduled;
    Step step;
  } cases[] = {
      {false, true, true, true, Step::cancelWithdrawal},
      {false, false, false, false, Step::none},
      {true, true, true, false, Step::withdrawNow},
      {true, false, true, true, Step::withdrawNow},
      {true, true, false, true, Step::cancelWithdrawal},
      {true, true, false, false, Step::none},
      {true, false, false, false, Step::scheduleWithdrawal},
      {true, false, false, true, Step::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeetingPromptLifetime::step(c.outstanding, c.present, c.forgotten, c.scheduled),
              c.step)
        << c.outstanding << c.present << c.forgotten << c.scheduled;
  }
  EXPECT_EQ(MeetingPromptLifetime::kWithdrawAfterIdle, 120.0);
}

TEST(MeetingDetectAvailabilityTest, ThisBuildShipsDetection) {
  EXPECT_TRUE(MeetingDetectAvailability::kIsShipped);
  EXPECT_STREQ(MeetingDetectAvailability::kUnavailableNote,
               "Off in this release \xE2\x80\x94 it wasn't reliably noticing meetings. Coming back "
               "soon.");
}

}  // namespace
}  // namespace klovi::app
