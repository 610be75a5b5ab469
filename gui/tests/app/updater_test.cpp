// "Check for Updates…" against a loopback feed server: off as built, one
// request with its result shown once a feed address is set; automatic
// checks once a day when turned on; the analytics-sharing switch and the
// facts it keeps or forgets.
#include "klovi/gui/general/updater.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include "klovi/gui/app/app_shell.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

// Runs the updater with real HTTP against a loopback server, over settings kept in a temporary
// home. The updater works on the defaults of the AppModel it is built from, so a value written
// through the model is what the updater reads next, and the other way round. Settings needed from
// the start are written before the model is built, and later ones through the model's defaults.
// Results are read from the updater's signals, the requests the server recorded and the stored
// defaults. Since checks finish through the event loop, a test must process events before it looks
// at a result.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    // The only path given a handler. The channel holds no items, and a check that fetches it still
    // counts as loaded.
    server_.server().Get("/appcast.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>",
                      "application/rss+xml");
    });
    // Started once the handler is in place, so no request can arrive before it.
    server_.start();
  }

  // Runs the menu item and answers the dialog's text.
  std::string checkFromTheMenu() {
    // Built here rather than in the fixture, so that a feed address the caller stored beforehand
    // is already there when the model starts.
    AppModel model(home_.seams());
    general::Updater updater(general::Updater::Params{.fs = platform::FileSystem::posix(),
                                                      .system = platform::Environment::process(),
                                                      .clock = platform::Clock::real(),
                                                      .http = *http_,
                                                      .defaults = model.defaults(),
                                                      .env = model.stack()->env});
    platform::ManualClock clock;
    // Declared after the updater it is attached to, so it is destroyed first.
    AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
    shell.attach(updater);
    QAction* item = shell.window().action(QStringLiteral("Check for Updates\u2026"));
    EXPECT_TRUE(item->isEnabled());
    // Only starts the check. The answer comes through the event loop, which qWaitFor keeps running
    // while it polls for the dialog.
    item->trigger();
    QMessageBox* shown = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Matched by accessible name, so another message box among the top-level widgets is
            // not taken for the result.
            if (box && box->accessibleName() == QString::fromUtf8(general::Updater::kTitle))
              shown = box;
          }
          return shown != nullptr;
        },
        30000);
    // An ASSERT would not compile in a function that returns a value, so a missing dialog is
    // recorded here and the null pointer is guarded below.
    EXPECT_NE(shown, nullptr);
    const std::string text = shown ? shown->text().toStdString() : "";
    // With the result on screen the check is over, and the item can be used again.
    EXPECT_TRUE(item->isEnabled());
    return text;
  }
  // Takes the model by reference because the updater uses its defaults. Callers declare the model
  // first, so that it outlives the updater.
  std::unique_ptr<general::Updater> makeUpdater(AppModel& model) {
    return std::make_unique<general::Updater>(
        general::Updater::Params{.fs = platform::FileSystem::posix(),
                                 .system = platform::Environment::process(),
                                 .clock = platform::Clock::real(),
                                 .http = *http_,
                                 .defaults = model.defaults(),
                                 .env = model.stack()->env});
  }
  // Lets the start-up look for a due check run; answers whether a check
  // started.
  static bool checkStartedAtLaunch(general::Updater& updater) {
    // The look for a due check runs from the event loop, not in the constructor.
    QCoreApplication::processEvents();
    // Being unable to check means "one is running" only when a feed is set; without a feed the
    // answer is the same.
    return !updater.canCheckForUpdates();
  }
  static void awaitAutomaticCheck(general::Updater& updater) {
    // The spy is made after the check has started, so call this before processing further events,
    // or the signal may already have passed.
    QSignalSpy finished(&updater, &general::Updater::automaticCheckFinished);
    EXPECT_TRUE(finished.wait(30000));
  }
  // The raw text on disk, to show what was really written.
  std::string defaultsDocument() {
    return klovi::testing::readFile(home_.home() + "/.config/klovi/user-defaults.json");
  }

  testing::ShellHome home_;
  klovi::testing::LoopbackServer server_;
  // Declared after the server, so the client is destroyed before the server it talks to.
  std::unique_ptr<platform::HttpClient> http_ = platform::makeHttpClient(platform::Clock::real());
};

// As built no feed is set: the updater cannot check, so the item is off and
// a trigger does nothing; a feed stored while the application runs turns it
// on at the menu's next opening.
TEST_F(UpdaterTest, AsBuiltTheItemIsOffAndNothingReachesTheFeed) {
  AppModel model(home_.seams());
  auto updater = makeUpdater(model);
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  shell.attach(*updater);
  QSignalSpy finished(updater.get(), &general::Updater::checkFinished);
  QAction* item = shell.window().action(QStringLiteral("Check for Updates\u2026"));
  EXPECT_FALSE(updater->canCheckForUpdates());
  EXPECT_FALSE(item->isEnabled());
  // A disabled QAction ignores trigger(), so no check begins.
  item->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(defaultsDocument().find("measurement."), std::string::npos) << defaultsDocument();

  ASSERT_TRUE(model.defaults().set(general::Updater::kFeedAddressKey,
                                   json::JSONValue::string(server_.url("/appcast.xml"))));
  // The item's state is read again when its menu is about to show; the signal is emitted by hand
  // as no menu is opened here.
  emit shell.window().menu(QStringLiteral("Klovi"))->aboutToShow();
  EXPECT_TRUE(item->isEnabled());
}

TEST_F(UpdaterTest, WithAFeedSetOneRequestIsMadeAndItsResultShown) {
  // setDefault takes JSON text, hence the added quotes around the address.
  home_.setDefault(general::Updater::kFeedAddressKey, "\"" + server_.url("/appcast.xml") + "\"");
  EXPECT_EQ(checkFromTheMenu(),
            general::Updater::message(general::Updater::Outcome::loaded).toStdString());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().front().path, "/appcast.xml");
  // The time kept here decides when the next automatic check is due.
  EXPECT_NE(defaultsDocument().find("SULastCheckTime"), std::string::npos) << defaultsDocument();
}

TEST_F(UpdaterTest, AFeedThatFailsIsReportedAsSuch) {
  // No handler serves this path, so the server answers with an error status.
  home_.setDefault(general::Updater::kFeedAddressKey, "\"" + server_.url("/missing.xml") + "\"");
  EXPECT_EQ(checkFromTheMenu(),
            general::Updater::message(general::Updater::Outcome::failed).toStdString());
}

TEST_F(UpdaterTest, AutomaticChecksAreOffUntilTurnedOnAndThenRunQuietlyOnceADay) {
  home_.setDefault(general::Updater::kFeedAddressKey, "\"" + server_.url("/appcast.xml") + "\"");
  AppModel model(home_.seams());
  {
    // The scope stands for one run of the application: the updater goes at its end while the
    // stored defaults stay.
    auto updater = makeUpdater(model);
    EXPECT_FALSE(updater->automaticallyChecksForUpdates());
    EXPECT_FALSE(checkStartedAtLaunch(*updater));
    QSignalSpy changed(updater.get(), &general::Updater::automaticallyChecksForUpdatesChanged);
    QSignalSpy shown(updater.get(), &general::Updater::checkFinished);
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(updater->canCheckForUpdates());  // no check yet: one is due
    awaitAutomaticCheck(*updater);
    // An automatic check reports through its own signal only, never the one for a check the user
    // asked for.
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(server_.requests().size(), 1u);
  }
  EXPECT_TRUE(model.defaults().boolValue(general::Updater::kAutomaticChecksKey));
  {
    // The next start, with the check of a moment ago.
    auto updater = makeUpdater(model);
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    EXPECT_FALSE(checkStartedAtLaunch(*updater));
  }
  // Moves the last check more than a day back, before the next updater looks at it.
  ASSERT_TRUE(
      model.defaults().set("SULastCheckTime", json::JSONValue::string("2020-01-01T00:00:00Z")));
  auto updater = makeUpdater(model);
  EXPECT_TRUE(checkStartedAtLaunch(*updater));
  awaitAutomaticCheck(*updater);
  // One request from the first start, none from the second, one from the third.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(UpdaterTest, AutomaticChecksWithoutAFeedSendNothing) {
  AppModel model(home_.seams());
  auto updater = makeUpdater(model);
  updater->setAutomaticallyChecksForUpdates(true);
  // Off for want of a feed, not for a check running.
  EXPECT_FALSE(updater->canCheckForUpdates());
  QCoreApplication::processEvents();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterTest, TheSharingSwitchIsStoredAndTurnedOffForgetsTheFacts) {
  AppModel model(home_.seams());
  auto updater = makeUpdater(model);
  QSignalSpy changed(updater.get(), &general::Updater::sharesAnalyticsChanged);
  // As installed: off.
  EXPECT_FALSE(updater->sharesAnalytics());
  EXPECT_EQ(model.defaults().object("measurement.installWeek"), std::nullopt);

  updater->setSharesAnalytics(true);
  EXPECT_TRUE(updater->sharesAnalytics());
  EXPECT_TRUE(model.defaults().boolValue("SUSendProfileInfo"));
  EXPECT_NE(model.defaults().object("measurement.installWeek"), std::nullopt);

  updater->setSharesAnalytics(false);
  EXPECT_FALSE(updater->sharesAnalytics());
  // Off is stored as an explicit false, not by removing the key. object() tells the two apart,
  // where boolValue() gives false for both.
  EXPECT_EQ(model.defaults().object("SUSendProfileInfo")->boolValue(), std::optional(false));
  EXPECT_EQ(model.defaults().object("measurement.installWeek"), std::nullopt);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(UpdaterTest, ASwitchChangedElsewhereIsPickedUpOnRefreshAndAnUnchangedOneIsNotRepublished) {
  AppModel model(home_.seams());
  auto updater = makeUpdater(model);
  QSignalSpy changed(updater.get(), &general::Updater::sharesAnalyticsChanged);
  updater->refreshSharesAnalytics();
  EXPECT_EQ(changed.count(), 0);

  // Written straight to the defaults, past the updater's setter, so only a refresh can notice it.
  ASSERT_TRUE(model.defaults().set("SUSendProfileInfo", json::JSONValue::boolean(true)));
  updater->refreshSharesAnalytics();
  EXPECT_TRUE(updater->sharesAnalytics());
  EXPECT_EQ(changed.count(), 1);
  // A refresh that finds the switch on records the facts just as the setter does.
  EXPECT_NE(model.defaults().object("measurement.installWeek"), std::nullopt);
  updater->refreshSharesAnalytics();
  EXPECT_EQ(changed.count(), 1);

  // A value the check cannot read is repaired to off on the way.
  ASSERT_TRUE(model.defaults().set("SUSendProfileInfo", json::JSONValue::string("yes")));
  // The string "yes" is not a boolean: it reads as off, is overwritten with false, and the facts
  // are forgotten.
  updater->refreshSharesAnalytics();
  EXPECT_FALSE(updater->sharesAnalytics());
  EXPECT_EQ(model.defaults().object("SUSendProfileInfo")->boolValue(), std::optional(false));
  EXPECT_EQ(model.defaults().object("measurement.installWeek"), std::nullopt);
}

}  // namespace
}  // namespace klovi::gui::app
