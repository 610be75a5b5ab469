// klovi-app as a person's desktop meets it: the real program on the
// offscreen platform, a temporary home and installation, a private session
// bus, stand-in klovi-menubar copies, and the desktop's own xdg-open. The
// program reports each event as an "[app] ..." line on standard error, which
// is what these tests wait on.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <QStandardPaths>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "support/app_log.h"
#include "support/private_bus.h"
#include "support/process_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

class AppProcessTest : public ::testing::Test {
 protected:
  AppProcessTest() { testing::layProcessHome(tmp_); }

  std::vector<std::string> env(bool installed = true) const {
    std::vector<std::string> entries = {
        "PATH=" + (tmp_ / "bin") + ":/usr/bin:/bin", "HOME=" + (tmp_ / "home"),
        "KLOVI_STATE_DIR=" + (tmp_ / "state"),       "QT_QPA_PLATFORM=offscreen",
        "XDG_RUNTIME_DIR=" + (tmp_ / "run"),         bus_.envEntry()};
    if (installed) entries.push_back("KLOVI_DEV_REPO=" + (tmp_ / "root"));
    return entries;
  }

  // `installed` false: a copy of the program with no resource root beside
  // it and none named.
  ChildProcess start(const std::vector<std::string>& args, bool installed = true) const {
    std::string program = KLOVI_APP;
    if (!installed) {
      std::filesystem::create_directories(tmp_ / "broken/bin");
      program = tmp_ / "broken/bin/klovi-app";
      std::filesystem::copy_file(KLOVI_APP, program,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv, ChildOptions{.env = env(installed),
                                           .in = Stdio::discard(),
                                           .out = Stdio::discard(),
                                           .err = Stdio::pipe()});
  }

  // A second start, run to its end.
  klovi::testing::ProcessResult again(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {KLOVI_APP};
    argv.insert(argv.end(), args.begin(), args.end());
    return klovi::testing::runProcess(argv, "", env());
  }

  void completeWalkthrough() {
    std::filesystem::create_directories(tmp_ / "home/.config/klovi");
    klovi::testing::writeFile(tmp_ / "home/.config/klovi/user-defaults.json",
                              "{\"wizard.completed\":true}");
  }

  klovi::testing::TempDir tmp_;
  testing::PrivateBus bus_;
  testing::AppLog log_;
};

TEST_F(AppProcessTest, SigtermWithNothingRunningEndsAtOnceWithStatusZero) {
  ChildProcess app = start({});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  EXPECT_NE(log_.text().find("[app] window shown\n"), std::string::npos) << log_.text();
  app.kill(SIGTERM);
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppProcessTest, TheOutboxCountRunsFromStartUpOverTheDeliveryProgram) {
  ChildProcess app = start({});
  EXPECT_TRUE(log_.await(app, "[app] awaiting delivery: 0\n")) << log_.text();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppProcessTest, AQuitEndsTheDeliveryProgramStillRunningWithAllItStarted) {
  // The program's orphans come to this process, so that their end is an
  // event it can wait for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string started = tmp_ / "started.fifo";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  const std::string program = testing::layHangingInstall(tmp_, started);
  ChildProcess app({program}, ChildOptions{.env = env(false),
                                           .in = Stdio::discard(),
                                           .out = Stdio::discard(),
                                           .err = Stdio::pipe()});
  pid_t cli = 0;
  pid_t sleeper = 0;
  std::istringstream(klovi::testing::readFile(started)) >> cli >> sleeper;
  ASSERT_GT(sleeper, 0);
  const bool joined = ::getpgid(sleeper) == cli;
  EXPECT_TRUE(joined) << "the helper is in the program's own group";

  app.kill(SIGTERM);
  EXPECT_TRUE(log_.await(app, "[app] quitting")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
  // The helper's end, then nothing of its group left. (The bound only keeps
  // a failing run from hanging.)
  auto ended = std::async(std::launch::async, [cli, sleeper] {
    // The helper comes to this process only once the program has ended
    // (the program was ours to reap once the application was gone, or the
    // application reaped it): until then it is not a child to wait for.
    (void)klovi::testing::waitForExit(cli);
    return klovi::testing::waitForExit(sleeper) == 128 + SIGKILL &&
           klovi::testing::reapProcessGroup(cli);
  });
  const bool over = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!over) ::kill(sleeper, SIGKILL);  // the wait above then reaps it
  ASSERT_TRUE(over) << "the helper outlived the application's quit";
  EXPECT_TRUE(ended.get()) << "nothing of the program's group lives";
}

// libcurl is opened at the first send, not when the program starts: where
// the library the loader would find is broken, the window still comes up.
TEST_F(AppProcessTest, ABrokenHttpLibraryDoesNotKeepTheWindowFromStarting) {
  std::filesystem::create_directories(tmp_ / "libraries");
  klovi::testing::writeFile(tmp_ / "libraries/libcurl.so.4", "");
  std::vector<std::string> entries = env();
  entries.push_back("LD_LIBRARY_PATH=" + (tmp_ / "libraries"));
  ChildProcess app(
      {KLOVI_APP},
      ChildOptions{
          .env = entries, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  EXPECT_NE(log_.text().find("[app] window shown\n"), std::string::npos) << log_.text();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppProcessTest, ADamagedInstallStillRunsAndQuits) {
  ChildProcess app = start({}, false);
  ASSERT_TRUE(log_.await(app, "[app] ready without an installation\n")) << log_.text();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppProcessTest, ASecondStartShowsTheHiddenWindowAndAQuickThirdOnlyBringsItForward) {
  completeWalkthrough();
  ChildProcess app = start({"--launched-at-login"});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  EXPECT_EQ(log_.text().find("window shown"), std::string::npos) << log_.text();

  const auto second = again({});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("[app] handed over to the running application"), std::string::npos);
  EXPECT_TRUE(log_.await(app, "[app] window shown\n")) << log_.text();
  EXPECT_EQ(again({}).status, 0);
  EXPECT_TRUE(log_.await(app, "[app] window brought forward\n")) << log_.text();

  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(log_.text().find("window shown", log_.text().find("window shown") + 1),
            std::string::npos)
      << log_.text();
}

TEST_F(AppProcessTest, AWebAddressHandedOverIsAnUnrecognisedAppleNotesLink) {
  ChildProcess app = start({});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  EXPECT_EQ(again({"https://example.com/page"}).status, 0);
  EXPECT_TRUE(log_.await(app, "[app] url handed over (https)\n")) << log_.text();
  EXPECT_TRUE(log_.await(
      app, "[app] alert Apple Notes: That Apple Notes link isn't one Klovi recognises.\n"))
      << log_.text();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppProcessTest, ARefusedKloviLinkHandedOverIsLoggedAndToldInTheKloviAlert) {
  ChildProcess app = start({});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  // The web address after it is routed after it: its alert's line comes
  // once the refused link has been dealt with.
  EXPECT_EQ(again({"klovi://settings", "https://example.com/page"}).status, 0);
  ASSERT_TRUE(log_.await(
      app, "[app] alert Apple Notes: That Apple Notes link isn't one Klovi recognises.\n"))
      << log_.text();
  EXPECT_TRUE(
      log_.said("[app] url handed over (klovi)\n"
                "[app] link refused (unknownLink): Klovi couldn't open that link: it "
                "isn't a link Klovi knows.\n"
                "[app] alert Klovi: Klovi couldn't open that link: it isn't a link Klovi "
                "knows.\n"))
      << log_.text();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppProcessTest, QuitWithNoApplicationRunningEndsAtOnce) {
  const auto quit = again({"--quit"});
  EXPECT_EQ(quit.status, 0);
  EXPECT_NE(quit.err.find("[app] nothing to quit"), std::string::npos) << quit.err;
}

// Two copies of klovi-menubar in the test's desktop session (its bus), one
// of which ignores SIGTERM.
struct Helpers {
  explicit Helpers(const std::vector<std::string>& env)
      : obeying({KLOVI_TEST_MENUBAR}, ChildOptions{.env = env, .in = Stdio::discard()}),
        ignoring({KLOVI_TEST_MENUBAR, "--ignore-term"},
                 ChildOptions{.env = env, .in = Stdio::discard()}) {
    EXPECT_EQ(obeying.readLine(), "ready\n");
    EXPECT_EQ(ignoring.readLine(), "ready\n");
  }
  ChildProcess obeying;
  ChildProcess ignoring;
};

TEST_F(AppProcessTest, TheDesktopEntrysQuitEndsEveryMenubarCopy) {
  Helpers helpers(env());
  ChildProcess app = start({});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  const auto quit = again({"--quit"});
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(helpers.obeying.wait(), 128 + SIGTERM);
  EXPECT_EQ(helpers.ignoring.wait(), 128 + SIGKILL);
}

TEST_F(AppProcessTest, SigtermLeavesTheMenubarCopiesRunning) {
  Helpers helpers(env());
  ChildProcess app = start({});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  // Still running: the first signal they get now is this one.
  helpers.obeying.kill(SIGKILL);
  helpers.ignoring.kill(SIGKILL);
  EXPECT_EQ(helpers.obeying.wait(), 128 + SIGKILL);
  EXPECT_EQ(helpers.ignoring.wait(), 128 + SIGKILL);
}

TEST_F(AppProcessTest, AfterTheWalkthroughTheWindowLaunchesTheInstallsMenubarHelper) {
  // An install of its own: the program in bin/, its resource root with the
  // helper beside it in share/klovi/.
  for (const char* folder : {"install/bin", "install/share/klovi/bin"}) {
    std::filesystem::create_directories(tmp_ / folder);
  }
  const std::string program = tmp_ / "install/bin/klovi-app";
  std::filesystem::copy_file(KLOVI_APP, program);
  std::filesystem::copy_file(KLOVI_TEST_MENUBAR, tmp_ / "install/share/klovi/bin/klovi-menubar");
  klovi::testing::writeFile(tmp_ / "install/share/klovi/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp_ / "install/share/klovi/bin/record-start").c_str(), 0755);
  completeWalkthrough();

  ChildProcess app({program}, ChildOptions{.env = env(false),
                                           .in = Stdio::discard(),
                                           .out = Stdio::discard(),
                                           .err = Stdio::pipe()});
  ASSERT_TRUE(log_.await(app, "[menubar] launched\n")) << log_.text();
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  // The desktop entry's Quit takes the helper with it.
  EXPECT_EQ(again({"--quit"}).status, 0);
  EXPECT_TRUE(log_.await(app, " asked to quit\n")) << log_.text();
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppProcessTest, XdgOpenHandsAKloviLinkToTheRunningApplication) {
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (xdgOpen.isEmpty())
    GTEST_SKIP() << "xdg-open is not installed (scripts/bootstrap installs it)";
  // The desktop as an install leaves it: the application's entry, chosen as
  // the klovi scheme's handler, and klovi-app on PATH.
  std::filesystem::create_directories(tmp_ / "xdg/share/applications");
  std::filesystem::create_directories(tmp_ / "xdg/config");
  std::filesystem::copy_file(KLOVI_APP_DESKTOP_FILE,
                             tmp_ / "xdg/share/applications/klovi-app.desktop");
  klovi::testing::writeFile(tmp_ / "xdg/config/mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/klovi=klovi-app.desktop\n");
  std::filesystem::create_symlink(KLOVI_APP, tmp_ / "bin/klovi-app");

  ChildProcess app = start({});
  ASSERT_TRUE(log_.await(app, "[app] ready\n")) << log_.text();
  std::vector<std::string> desktop = env();
  desktop.push_back("XDG_DATA_HOME=" + (tmp_ / "xdg/share"));
  desktop.push_back("XDG_CONFIG_HOME=" + (tmp_ / "xdg/config"));
  desktop.push_back("XDG_DATA_DIRS=" + (tmp_ / "xdg/none"));
  // xdg-open hands a scheme to its handler only where a display is named.
  desktop.push_back("DISPLAY=:59");
  const auto opened = klovi::testing::runProcess(
      {xdgOpen.toStdString(), "klovi://hello?campaign=spring-launch"}, "", desktop);
  EXPECT_EQ(opened.status, 0) << opened.out << opened.err;
  EXPECT_TRUE(log_.await(app, "[app] url handed over (klovi)\n")) << log_.text();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

}  // namespace
}  // namespace klovi::gui::app
