// A klovi link the application refuses, handed to the model as the desktop
// hands it over: the one line the user is told, the "[app]" log line on
// standard error, and the window's "Klovi" alert that shows the line.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <string>
#include <vector>

#include "find_accessible.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/app_shell.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"
#include "standard_error_capture.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

// A sealed sign-in result's size (96 bytes, base64url); what it holds does
// not matter while Notion is off.
const std::string kSealedPayload(128, 'Q');

QMessageBox* alertTitled(const QString& title) {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible() && box->windowTitle() == title) return box;
  }
  return nullptr;
}

TEST(LinkRefusalTest, OnlyARefusedLinkIsLoggedAndSaysInOneLineWhyItCouldNotBeOpened) {
  testing::ShellHome home;
  AppModel model(home.seams());
  const struct {
    std::string url;
    std::string log;
  } cases[] = {
      {"klovi://notion?s=" + kSealedPayload,
       "[app] link refused (notionOff): Klovi couldn't open that link: Notion isn't available "
       "as a destination in this Klovi."},
      {"klovi://open-note?marker=..%2F",
       "[app] link refused (brokenOpenNote): Klovi couldn't open that link: it doesn't name a "
       "recording Klovi can look up."},
      {"klovi://hello?campaign=Spring",
       "[app] link refused (brokenHandoff): Klovi couldn't open that link: it isn't a "
       "well-formed campaign link."},
      {"klovi://settings",
       "[app] link refused (unknownLink): Klovi couldn't open that link: it isn't a link Klovi "
       "knows."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    klovi::testing::TempDir dir;
    std::vector<std::string> logged;
    {
      gui::testing::StandardErrorCapture err(dir / "stderr");
      model.openURL(c.url);
      // The link's lines: the start-up's workers may still be saying theirs.
      logged = err.take("[app] link");
    }
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged[0], c.log);
    // The line the user is told is the log's, after its tag.
    EXPECT_EQ(model.linkRefusalMessage(), c.log.substr(c.log.find("Klovi couldn't")));
    model.clearLinkRefusalMessage();
  }

  // A link that is taken says nothing.
  klovi::testing::TempDir dir;
  gui::testing::StandardErrorCapture err(dir / "stderr");
  model.openURL("klovi://hello?campaign=spring-launch");
  model.openURL("klovi://open-note?marker=TRANSCRIPT_PENDING_1772870700_1234");
  EXPECT_EQ(err.take("[app] link refused"), std::vector<std::string>{});
  EXPECT_EQ(model.linkRefusalMessage(), std::nullopt);
}

TEST(LinkRefusalTest, TheWindowShowsTheLineInAnAlertAndClosingItClearsTheLine) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  AppModel model(home.seams());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  shell.reopen();
  gui::testing::showAndExpose(&shell.window());

  model.openURL("klovi://settings");
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = alertTitled("Klovi")) != nullptr; }, 30000));
  EXPECT_EQ(alert->text().toStdString(),
            "Klovi couldn't open that link: it isn't a link Klovi knows.");
  EXPECT_EQ(alert->accessibleName(), QStringLiteral("Klovi"));
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  // A second refusal while it shows changes its line, in the same alert.
  model.openURL("klovi://hello?campaign=Spring");
  EXPECT_EQ(alertTitled("Klovi"), alert);
  EXPECT_EQ(alert->text().toStdString(),
            "Klovi couldn't open that link: it isn't a well-formed campaign link.");

  alert->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(QTest::qWaitFor([] { return alertTitled("Klovi") == nullptr; }, 30000));
  EXPECT_EQ(model.linkRefusalMessage(), std::nullopt);
  // The same link again is told again.
  model.openURL("klovi://hello?campaign=Spring");
  EXPECT_TRUE(QTest::qWaitFor([] { return alertTitled("Klovi") != nullptr; }, 30000));
}

}  // namespace
}  // namespace klovi::gui::app
