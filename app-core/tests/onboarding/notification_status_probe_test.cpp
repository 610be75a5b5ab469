// The recorder's notification permission as a program answers it: the real
// klovi-recorder on a session bus of the test's own with the recorder tests'
// notification server (or on none), scripts standing in for answers it
// gives or a recorder that fails, and the answer file it leaves behind read
// as the home window reads it.
#include "klovi/app/onboarding/notification_status_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/notification_bus.h"
#include "script_root.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;

class NotificationStatusProbeTest : public ::testing::Test {
 protected:
  NotifAuthStatus probe(const std::string& recorder) {
    return NotificationStatusProbe::refresh(recorder, {{"KLOVI_STATE_DIR", root_.state()}}, system_,
                                            platform::Clock::real());
  }
  // The probe of the application whose resource root is the test's.
  NotificationStatusProbe reader() {
    return NotificationStatusProbe(AppEnvironment(root_.root(), root_.state(), root_.home()),
                                   {{"KLOVI_STATE_DIR", root_.state()}},
                                   platform::FileSystem::posix(), system_, platform::Clock::real());
  }
  std::string answerFile() const { return root_.home() + "/.local/state/klovi/notif-auth-status"; }
  void writeAnswer(const std::string& bytes) {
    fs::create_directories(fs::path(answerFile()).parent_path());
    klovi::testing::writeFile(answerFile(), bytes);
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

TEST_F(NotificationStatusProbeTest, WordsAndWhatTheyAllow) {
  struct Case {
    std::string text;
    NotifAuthStatus status;
    bool banners;
    bool enabled;
  };
  const Case cases[] = {
      {"authorized\n", NotifAuthStatus::authorized, true, true},
      {"  ephemeral\n", NotifAuthStatus::ephemeral, true, true},
      {"provisional", NotifAuthStatus::provisional, false, true},
      {"\tdenied\r\n", NotifAuthStatus::denied, false, false},
      {"notDetermined", NotifAuthStatus::notDetermined, false, false},
      {"Authorized", NotifAuthStatus::unknown, false, false},
      {"unknown", NotifAuthStatus::unknown, false, false},
      {"", NotifAuthStatus::unknown, false, false},
      {"authorized denied", NotifAuthStatus::unknown, false, false},
  };
  for (const Case& c : cases) {
    const NotifAuthStatus status = NotificationStatusProbe::parse(c.text);
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(deliversBanners(status), c.banners) << c.text;
    EXPECT_EQ(isEnabled(status), c.enabled) << c.text;
  }
}

TEST_F(NotificationStatusProbeTest, TheAnswerFileIsReadAsTheRecorderLeftIt) {
  NotificationStatusProbe probe = reader();
  EXPECT_EQ(probe.statusFilePath(), answerFile());
  EXPECT_EQ(probe.lastKnownStatus(), NotifAuthStatus::unknown);
  EXPECT_EQ(probe.lastWrittenAt(), std::nullopt);

  struct Case {
    std::string bytes;
    NotifAuthStatus status;
  };
  const Case cases[] = {
      {"authorized\n", NotifAuthStatus::authorized},
      {"denied", NotifAuthStatus::denied},
      {"Authorized", NotifAuthStatus::unknown},
      // Only the first 64 bytes count: the word lies beyond them.
      {std::string(64, ' ') + "denied", NotifAuthStatus::unknown},
      // A character cut in two at byte 64 is not UTF-8.
      {"denied" + std::string(57, ' ') + "\xc3\xa9", NotifAuthStatus::unknown},
      {"\xff\xfe", NotifAuthStatus::unknown},
  };
  for (const Case& c : cases) {
    writeAnswer(c.bytes);
    EXPECT_EQ(probe.lastKnownStatus(), c.status) << c.bytes;
  }
  EXPECT_TRUE(probe.lastWrittenAt());

  // A link to a good answer, and a folder, are not the recorder's file.
  klovi::testing::writeFile(root_.path("elsewhere"), "authorized");
  fs::remove(answerFile());
  fs::create_symlink(root_.path("elsewhere"), answerFile());
  EXPECT_EQ(probe.lastKnownStatus(), NotifAuthStatus::unknown);
  fs::remove(answerFile());
  fs::create_directory(answerFile());
  EXPECT_EQ(probe.lastKnownStatus(), NotifAuthStatus::unknown);
}

TEST_F(NotificationStatusProbeTest, RefreshAnswersWhatTheRecorderWrote) {
  NotificationStatusProbe probe = reader();
  // No recorder: the old word, at once.
  writeAnswer("denied");
  EXPECT_EQ(probe.refresh({}), NotifAuthStatus::denied);

  // A recorder that writes its word again: the file's word counts.
  root_.script("klovi-recorder",
               "[ \"$1\" = --notif-auth-status ] || exit 2\nprintf ephemeral > '" + answerFile() +
                   "'\necho ephemeral");
  EXPECT_EQ(probe.refresh({}), NotifAuthStatus::ephemeral);
  // One that leaves no new word: the old one stays the answer.
  root_.script("klovi-recorder", "echo authorized");
  EXPECT_EQ(probe.refresh({}), NotifAuthStatus::ephemeral);
  fs::remove(answerFile());
  EXPECT_EQ(probe.refresh({}), NotifAuthStatus::unknown);
}

TEST_F(NotificationStatusProbeTest, TheRealRecorderLeavesTheServersAnswer) {
  klovi::testing::NotificationBus bus(KLOVI_NOTIFY_SERVER, root_.path("server.log"));
  ASSERT_TRUE(bus.started());
  system_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  fs::create_symlink(KLOVI_RECORDER_BINARY, root_.bin() + "/klovi-recorder");
  NotificationStatusProbe probe = reader();
  EXPECT_EQ(probe.refresh({}), NotifAuthStatus::authorized);
  EXPECT_EQ(klovi::testing::readFile(answerFile()), "authorized");
  EXPECT_TRUE(probe.lastWrittenAt());
}

}  // namespace
}  // namespace klovi::app
