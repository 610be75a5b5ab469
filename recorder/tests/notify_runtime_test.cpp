// How long a notification process lives: the exit decision, the click
// handlers' budgets under their ceiling, and the permission states a
// desktop may answer beside authorized and no answer.
#include "notify_runtime.h"

#include <gtest/gtest.h>

#include <sstream>

#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/mem_notification_center.h"
#include "klovi/platform/seeded_random.h"
#include "notify_context.h"
#include "notify_modes.h"

namespace klovi::recorder {
namespace {

using std::chrono::seconds;
using Auth = platform::NotificationAuthorization;

TEST(NotifyRuntimeTest, TheProcessWaitsOnlyForADeadlineStillAhead) {
  const MonoTime now = MonoTime{} + seconds(100);
  const struct {
    const char* name;
    std::vector<MonoTime> deadlines;
    NotifyExitDecision decision;
  } cases[] = {
      {"no handler", {}, NotifyExitDecision::exit},
      {"a deadline that is now", {now}, NotifyExitDecision::exit},
      {"deadlines passed", {now - seconds(1), now - seconds(30)}, NotifyExitDecision::exit},
      {"one ahead among passed", {now - seconds(1), now + seconds(1)}, NotifyExitDecision::wait},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notifyExitDecision(c.deadlines, now), c.decision) << c.name;
  }
  EXPECT_TRUE(notifyClickOwnsTheExit(0));
  EXPECT_FALSE(notifyClickOwnsTheExit(1));
  NotifyClickOnce once;
  EXPECT_TRUE(once.take());
  EXPECT_FALSE(once.take());
}

TEST(NotifyRuntimeTest, AHandlersBudgetIsThirtySecondsUnderTheProcesssCeiling) {
  const MonoTime start{};
  const MonoTime ceiling = start + seconds(600);
  EXPECT_EQ(notifyClickHandlerBudgetEnd(start + seconds(10), ceiling), start + seconds(40));
  EXPECT_EQ(notifyClickHandlerBudgetEnd(start + seconds(580), ceiling), ceiling);
  EXPECT_EQ(notifyClickHandlerBudgetEnd(start + seconds(700), ceiling), ceiling);

  platform::ManualClock clock;
  NotifyRuntime runtime(clock, [](int) { std::abort(); });
  const MonoTime t0 = clock.monotonicNow();
  const long long first = runtime.handlerBegin(t0);
  const long long second = runtime.handlerBegin(t0 + seconds(20));
  EXPECT_NE(first, second);
  EXPECT_EQ(runtime.handlersInFlight(), 2u);
  // At 31 s the first handler's budget has passed, the second's has not: a
  // younger handler never lengthens an older one's.
  runtime.handlerBegin(t0 + seconds(31));
  EXPECT_EQ(runtime.handlersInFlight(), 2u);
  runtime.handlerEnd(second);
  runtime.handlerEnd(second);  // ending twice does nothing more
  EXPECT_EQ(runtime.handlersInFlight(), 1u);
  // Near the ceiling a handler gets what is left of the 600 s, not 30 s:
  // two begun at 590 s and 595 s are both gone at 601 s.
  runtime.handlerBegin(t0 + seconds(590));
  runtime.handlerBegin(t0 + seconds(595));
  EXPECT_EQ(runtime.handlersInFlight(), 2u);  // the one begun at 31 s is gone
  runtime.handlerBegin(t0 + seconds(601));
  EXPECT_EQ(runtime.handlersInFlight(), 1u);  // only the one just begun
}

// The process's end, thrown out of the mode that never returns.
struct Ended {
  int status;
};

class NotifAuthStatesTest : public ::testing::Test {
 protected:
  // Runs `mode` with the center answering `status` (and `grant` to a
  // request); its standard output.
  std::string run(void (*mode)(NotifyContext&), Auth status, bool grant) {
    platform::MemNotificationCenter center;
    platform::MemNotificationCenter::Script script;
    script.status = status;
    script.grant = grant;
    center.setScript(script);
    NotifyServices services{fs_,    env_, clock_, random_, [](int status) { throw Ended{status}; },
                            nullptr};
    NotifyRuntime runtime(clock_, services.exit);
    std::ostringstream out;
    std::ostringstream err;
    auto ctx = NotifyContext::make(services, {out, err}, center, runtime, kState);
    try {
      mode(*ctx);
    } catch (const Ended& ended) {
      EXPECT_EQ(ended.status, 0);
    }
    return out.str();
  }
  std::string read(const std::string& name) {
    auto bytes = platform::readFile(fs_, std::string(kState) + "/" + name);
    return bytes ? *bytes : "(none)";
  }

  static constexpr const char* kState = "/home/u/.local/state/klovi";
  platform::ManualClock clock_;
  platform::MemFileSystem fs_{clock_};
  platform::FixedEnvironment env_{{{"HOME", "/home/u"}}};
  platform::SeededRandom random_{7};
};

TEST_F(NotifAuthStatesTest, EveryStatusIsWrittenAndTheMarkerKeptForADecisionOrDelivery) {
  // The status query's word, then a permission request the user refuses:
  // the word after it, and whether the marker stays (the banners deliver,
  // or the user has just decided: either way no need to ask again).
  const struct {
    Auth status;
    const char* word;
    const char* after;
    bool marker;
  } cases[] = {
      {Auth::notDetermined, "notDetermined", "denied", true},
      {Auth::denied, "denied", "denied", false},
      {Auth::provisional, "provisional", "provisional", true},
      {Auth::ephemeral, "ephemeral", "ephemeral", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(run(&runNotifAuthStatus, c.status, false), std::string(c.word) + "\n");
    EXPECT_EQ(read("notif-auth-status"), c.word);
    (void)run(&runRequestNotifAuth, c.status, false);
    EXPECT_EQ(read("notif-auth-status"), c.after);
    const std::string marker = read(".notif-auth-requested");
    if (c.marker) {
      EXPECT_EQ(marker.rfind(std::string("version=2\nstatus=") + c.after + "\napp_mtime=", 0), 0u)
          << marker;
    } else {
      EXPECT_EQ(marker, "(none)");
    }
    EXPECT_NE(read("notif-auth.log").find(std::string("status AFTER = ") + c.after),
              std::string::npos);
  }
}

}  // namespace
}  // namespace klovi::recorder
