// "Check for Updates…" against a loopback feed server: off as built, one
// request with its result shown once a feed address is set.
#include "klovi/gui/app/updater.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "klovi/gui/app/app_shell.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    server_.server().Get("/appcast.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>",
                      "application/rss+xml");
    });
    server_.start();
  }

  // Runs the menu item and answers the dialog's text.
  std::string checkFromTheMenu() {
    AppModel model(home_.seams());
    Updater updater(Updater::Params{.fs = platform::FileSystem::posix(),
                                    .system = platform::Environment::process(),
                                    .clock = platform::Clock::real(),
                                    .http = *http_,
                                    .defaults = model.defaults(),
                                    .env = model.stack()->env});
    platform::ManualClock clock;
    AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
    shell.attach(updater);
    QAction* item = shell.window().action(QStringLiteral("Check for Updates\u2026"));
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    QMessageBox* shown = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->accessibleName() == QString::fromUtf8(Updater::kTitle)) shown = box;
          }
          return shown != nullptr;
        },
        30000);
    EXPECT_NE(shown, nullptr);
    const std::string text = shown ? shown->text().toStdString() : "";
    EXPECT_TRUE(item->isEnabled());
    return text;
  }
  std::string defaultsDocument() {
    return klovi::testing::readFile(home_.home() + "/.config/klovi/user-defaults.json");
  }

  testing::ShellHome home_;
  klovi::testing::LoopbackServer server_;
  std::unique_ptr<platform::HttpClient> http_ = platform::makeHttpClient(platform::Clock::real());
};

TEST_F(UpdaterTest, AsBuiltNothingReachesTheFeedAndNoMeasurementIsStored) {
  EXPECT_EQ(checkFromTheMenu(), Updater::message(Updater::Outcome::off).toStdString());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(defaultsDocument().find("measurement."), std::string::npos) << defaultsDocument();
}

TEST_F(UpdaterTest, WithAFeedSetOneRequestIsMadeAndItsResultShown) {
  home_.setDefault(Updater::kFeedAddressKey, "\"" + server_.url("/appcast.xml") + "\"");
  EXPECT_EQ(checkFromTheMenu(), Updater::message(Updater::Outcome::loaded).toStdString());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().front().path, "/appcast.xml");
  EXPECT_NE(defaultsDocument().find("SULastCheckTime"), std::string::npos) << defaultsDocument();
}

TEST_F(UpdaterTest, AFeedThatFailsIsReportedAsSuch) {
  home_.setDefault(Updater::kFeedAddressKey, "\"" + server_.url("/missing.xml") + "\"");
  EXPECT_EQ(checkFromTheMenu(), Updater::message(Updater::Outcome::failed).toStdString());
}

}  // namespace
}  // namespace klovi::gui::app
