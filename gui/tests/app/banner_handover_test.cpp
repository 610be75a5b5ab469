// klovi-recorder's banners while klovi-app runs: the real recorder hands a
// clickable banner to the real application over a private session bus, the
// application posts it on the recorder tests' notification server, and a
// click that comes after the recorder's process has gone still opens what
// the banner promised. With no application, the recorder posts and
// lingers as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/notification_bus.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "support/process_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

class BannerHandOverTest : public ::testing::Test {
 protected:
  BannerHandOverTest() {
    testing::layProcessHome(tmp_);
    klovi::testing::writeFile(tmp_ / "bin/xdg-open",
                              "#!/bin/sh\necho \"$@\" >> " + (tmp_ / "opened") + "\n");
    ::chmod((tmp_ / "bin/xdg-open").c_str(), 0755);
  }

  std::vector<std::string> env() const {
    return {"PATH=" + (tmp_ / "bin") + ":/usr/bin:/bin",
            "HOME=" + (tmp_ / "home"),
            "KLOVI_STATE_DIR=" + (tmp_ / "state"),
            "KLOVI_DEV_REPO=" + (tmp_ / "root"),
            "QT_QPA_PLATFORM=offscreen",
            "XDG_RUNTIME_DIR=" + (tmp_ / "run"),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
  }

  ChildProcess startApp() const {
    return ChildProcess(
        {KLOVI_APP},
        ChildOptions{
            .env = env(), .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }

  ChildProcess notify(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{KLOVI_RECORDER_BINARY, "--notify"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv,
                        ChildOptions{.env = env(), .in = Stdio::discard(), .err = Stdio::pipe()});
  }

  // Reads the app's lines until one holds `text`; false when it ends first,
  // or when none comes for 30 s (the app is then killed, so that a click
  // lost on the way fails the test rather than hanging it).
  bool await(ChildProcess& app, const std::string& text) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::jthread watchdog([&] {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) app.kill(SIGKILL);
    });
    bool found = false;
    for (std::string line = app.readErrLine(); !line.empty(); line = app.readErrLine()) {
      seen_ += line;
      if (line.find(text) != std::string::npos) {
        found = true;
        break;
      }
    }
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    return found;
  }

  // The opener and the journal report through files only, so this looks
  // again every few milliseconds (30 s at most).
  static bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 3000; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string opened() const { return klovi::testing::readFile(tmp_ / "opened"); }
  std::string journal() const {
    return klovi::testing::readFile(tmp_ / "home/.local/state/klovi/notify-clicks.json");
  }

  // Posts one banner through the recorder, lets its process end (a
  // recorder that posts the banner itself lingers for the click, 180 s),
  // then clicks the banner's body. Answers the recorder's standard error.
  std::string postThenClickWithThePosterGone(const std::vector<std::string>& args,
                                             const std::string& body) {
    ChildProcess poster = notify(args);
    const std::string err = poster.readErrToEnd();
    EXPECT_EQ(poster.wait(), 0);
    const unsigned id = bus_.idOf(body);
    EXPECT_NE(id, 0u) << bus_.log();
    EXPECT_TRUE(bus_.control("Click", {std::to_string(id), "default"}));
    return err;
  }

  klovi::testing::TempDir tmp_;
  klovi::testing::NotificationBus bus_{KLOVI_NOTIFY_SERVER, tmp_ / "server.log"};
  std::string seen_;
};

TEST_F(BannerHandOverTest, AClickAfterThePosterHasGoneOpensWhatTheBannerPromised) {
  ASSERT_TRUE(bus_.started());
  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] ready\n")) << seen_;
  const struct {
    std::string token;
    std::string click;
    std::string opened;
  } cases[] = {
      {"/abs/Weekly Sync.md", "url", "obsidian://open?path=%2Fabs%2FWeekly%20Sync.md\n"},
      {"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee", "url",
       "https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tmp_ / "opened");
    const std::string body = "Your meeting " + c.token;
    const std::string err = postThenClickWithThePosterGone({"Notes ready", body, c.token}, body);
    EXPECT_NE(err.find("notify: handed to the running Klovi\n"), std::string::npos) << err << seen_;
    ASSERT_TRUE(eventually([&] { return !opened().empty(); })) << c.token;
    EXPECT_EQ(opened(), c.opened);
    EXPECT_TRUE(await(app, "[app] banner clicked (" + c.click + ")\n")) << seen_;
  }
  // The application's banners are its own: the recorder's journal, which
  // routes a recorder's late clicks by elimination, never lists them.
  EXPECT_EQ(journal().find("/abs/"), std::string::npos) << journal();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(BannerHandOverTest, ARecordingsBannerShowsTheWindowOnItsTab) {
  ASSERT_TRUE(bus_.started());
  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] ready\n")) << seen_;
  const std::string err = postThenClickWithThePosterGone(
      {"Import failed", "See Recordings", "klovi-app:recordings"}, "See Recordings");
  EXPECT_NE(err.find("notify: handed to the running Klovi\n"), std::string::npos) << err << seen_;
  EXPECT_TRUE(await(app, "[app] banner clicked (recordings)\n")) << seen_;
  EXPECT_TRUE(await(app, "[app] window brought forward\n")) << seen_;
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(BannerHandOverTest, TheApplicationRefusesBannersItCannotRouteAndPostsNothing) {
  ASSERT_TRUE(bus_.started());
  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] ready\n")) << seen_;
  const struct {
    const char* click;
    const char* target;
  } cases[] = {{"url", "file:///etc/passwd"},
               {"url", "-x"},
               {"url", ""},
               {"open-note", ""},
               {"launch", "x"}};
  for (const auto& c : cases) {
    const auto answer = klovi::testing::runProcess(
        {"gdbus", "call", "--address", bus_.address(), "--dest", "com.brenlow.klovi",
         "--object-path", "/com/brenlow/klovi", "--method", "com.brenlow.klovi.PostBanner", "'T'",
         "'Refused'", "''", "'" + std::string(c.click) + "'", "'" + std::string(c.target) + "'"},
        "", {});
    EXPECT_NE(answer.status, 0) << c.click << " " << c.target;
    EXPECT_NE(answer.err.find("org.freedesktop.DBus.Error.Failed"), std::string::npos)
        << answer.err;
  }
  EXPECT_EQ(bus_.countInLog("Refused"), 0) << bus_.log();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(BannerHandOverTest, WithoutARunningApplicationTheRecorderPostsAndLingers) {
  ASSERT_TRUE(bus_.started());
  // An application that has quit leaves the name behind it.
  {
    ChildProcess app = startApp();
    ASSERT_TRUE(await(app, "[app] ready\n")) << seen_;
    app.kill(SIGTERM);
    ASSERT_EQ(app.wait(), 0);
  }
  ChildProcess poster = notify({"Notes ready", "Alone", "/abs/Alone.md"});
  ASSERT_TRUE(eventually([&] { return journal().find("/abs/Alone.md") != std::string::npos; }));
  EXPECT_TRUE(bus_.control("Click", {std::to_string(bus_.idOf("Alone")), "default"}));
  EXPECT_EQ(poster.wait(), 0);
  const std::string err = poster.readErrToEnd();
  EXPECT_EQ(err.find("handed"), std::string::npos) << err;
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "obsidian://open?path=%2Fabs%2FAlone.md\n");
}

TEST_F(BannerHandOverTest, BannersWithoutAnApplicationRouteStayTheRecorders) {
  ASSERT_TRUE(bus_.started());
  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] ready\n")) << seen_;
  // A plain banner has no click to lose: the recorder posts it and ends.
  ChildProcess plain = notify({"Saved", "Plain"});
  const std::string plainErr = plain.readErrToEnd();
  EXPECT_EQ(plain.wait(), 0);
  EXPECT_NE(bus_.idOf("Plain"), 0u) << bus_.log();
  EXPECT_EQ(plainErr.find("handed"), std::string::npos) << plainErr;
  // Starting a recording is the recorder's own route: it journals the
  // banner and lingers for its click.
  ChildProcess prompt = notify({"Meeting?", "Record it", "klovi-app:record-start"});
  EXPECT_NE(bus_.idOf("Record it"), 0u) << bus_.log();
  EXPECT_TRUE(eventually([&] {
    return journal().find("klovi-app:record-start") != std::string::npos;
  })) << journal();
  prompt.kill(SIGTERM);
  EXPECT_EQ(prompt.readErrToEnd().find("handed"), std::string::npos);
  prompt.wait();
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

}  // namespace
}  // namespace klovi::gui::app
