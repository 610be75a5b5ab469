// The recorder's notification permission as a program answers it: the real
// klovi-recorder on a desktop without a notification service, and scripts
// standing in for answers it gives or a recorder that fails.
#include "klovi/app/onboarding/notification_status_probe.h"

#include <gtest/gtest.h>

#include "klovi/platform/fixed_environment.h"
#include "script_root.h"

namespace klovi::app {
namespace {

class NotificationStatusProbeTest : public ::testing::Test {
 protected:
  NotifAuthStatus probe(const std::string& recorder) {
    return NotificationStatusProbe::refresh(recorder, {{"KLOVI_STATE_DIR", root_.state()}}, system_,
                                            platform::Clock::real());
  }

  testing::ScriptRoot root_;
  platform::FixedEnvironment system_{{{"PATH", "/usr/bin:/bin"}, {"HOME", root_.home()}},
                                     root_.home()};
};

TEST_F(NotificationStatusProbeTest, TheRecordersWordIsThePermission) {
  struct Case {
    const char* body;
    NotifAuthStatus status;
  };
  const Case cases[] = {
      {"[ \"$1\" = --notif-auth-status ] && echo authorized", NotifAuthStatus::authorized},
      {"echo '  denied  '", NotifAuthStatus::denied},
      {"echo notDetermined", NotifAuthStatus::notDetermined},
      {"echo provisional", NotifAuthStatus::provisional},
      {"echo ephemeral", NotifAuthStatus::ephemeral},
      {"echo maybe", NotifAuthStatus::unknown},
      {"echo authorized; exit 1", NotifAuthStatus::unknown},
      {"kill -9 $$", NotifAuthStatus::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe(root_.script("klovi-recorder", c.body)), c.status) << c.body;
  }
  EXPECT_EQ(probe(root_.bin() + "/missing"), NotifAuthStatus::unknown);
}

TEST_F(NotificationStatusProbeTest, TheRealRecorderWithoutANotificationServiceIsUnknown) {
  // No session bus: nothing answers the question in time.
  system_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_.path("no-bus"));
  EXPECT_EQ(probe(KLOVI_RECORDER_BINARY), NotifAuthStatus::unknown);
}

}  // namespace
}  // namespace klovi::app
