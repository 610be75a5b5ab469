// The main-thread timers the detector runs on in the application: a timer
// fires on the event loop, never inside the call that armed it, and one
// destroyed first never fires.
#include "klovi/app/meeting/meeting_timers.h"

#include <gtest/gtest.h>

#include "signal_waiter.h"

namespace klovi::app {
namespace {

TEST(MeetingTimersTest, TimersFireOnTheEventLoopUnlessDestroyedFirst) {
  auto timers = MeetingTimers::mainThread(platform::Clock::real());
  std::vector<std::string> fired;
  auto now = timers->after(0, [&] { fired.push_back("now"); });
  EXPECT_TRUE(fired.empty());
  auto cancelled = timers->after(0.02, [&] { fired.push_back("cancelled"); });
  std::unique_ptr<MeetingTimers::Timer> kept;
  kept = timers->after(0.05, [&] {
    fired.push_back("kept");
    kept.reset();  // a timer may go away from inside its own callback
  });
  cancelled.reset();
  ASSERT_TRUE(testing::runUntil([&] { return !kept; }));
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "kept"}));
}

}  // namespace
}  // namespace klovi::app
