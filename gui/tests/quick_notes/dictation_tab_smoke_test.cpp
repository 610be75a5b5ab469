// The Dictation tab under a real X server (Xvfb), in the home window of a
// home folder whose quick notes and dictation are on: the tab is drawn,
// every control reached by Tab, and the window's accessibility tree read
// over AT-SPI (a session bus of the test's own): each control of the tab a
// screen reader lands on has a name of its own, saying what it is for. The
// grab is kept under the build folder's screenshots/quick_notes/.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <map>

#include "../history/file_manager_desk.h"
#include "atspi_tree.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"
#include "shot_home.h"

namespace klovi::gui::quick_notes {
namespace {

using klovi::gui::testing::AccessibleNode;

TEST(DictationTabSmokeTest, UnderXvfbEveryControlOfTheDictationTabHasANameOfItsOwn) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  klovi::gui::testing::layShotHome(tmp, klovi::gui::testing::kFinishedFirstRun,
                                   "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n");
  history::testing::FileManagerDesk desk;
  const std::string bus = desk.startBus();
  ASSERT_FALSE(bus.empty());
  // Running before the window starts, so that the window joins it.
  ASSERT_TRUE(klovi::gui::testing::startAccessibilityBus(bus));
  klovi::testing::ChildProcess shot(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_DICTATION_TAB_SHOT,
       tmp / "shots"},
      klovi::testing::ChildOptions{
          .env = klovi::gui::testing::shotEnvironment(
              tmp, {"DBUS_SESSION_BUS_ADDRESS=" + bus, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"})});
  const std::string said = klovi::gui::testing::linesBeforeReady(shot);
  std::vector<AccessibleNode> tab;
  // The window registers with the accessibility bus as it starts; a guard
  // against a hang, never a timing assumption.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        tab = klovi::gui::testing::subtree(
            klovi::gui::testing::atspiTree(bus, "klovi-gui-dictation-tab-shot"), "filler",
            "Dictation");
        return std::any_of(tab.begin(), tab.end(),
                           [](const auto& n) { return n.name == "Test insertion"; });
      },
      60'000))
      << said;
  // Each control says what it is for, and no two say the same.
  const std::vector<std::string> purposes = klovi::gui::testing::controlPurposes(tab);
  std::map<std::string, int> seen;
  for (const std::string& purpose : purposes) ++seen[purpose];
  for (const auto& [purpose, count] : seen) EXPECT_EQ(count, 1) << "\"" << purpose << "\"";
  EXPECT_EQ(seen.count(""), 0u);
  for (const char* control :
       {"Enable dictation", "Dictation hotkey Alt+Shift+Space", "About Activation",
        "Dictation activation", "About Insertion", "Insertion method", "Test insertion"}) {
    EXPECT_EQ(seen.count(control), 1u) << control;
    EXPECT_NE(said.find(std::string("tab: ") + control + "\n"), std::string::npos)
        << control << "\n"
        << said;
  }
  ASSERT_TRUE(shot.send("done\n"));
  const std::string rest = shot.readToEnd();
  ASSERT_EQ(shot.wait(), 0) << rest;
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  const QImage image = klovi::gui::testing::keptGrab(
      QDir(QString::fromStdString(tmp / "shots")).filePath("dictation_tab_xvfb.png"),
      kept.filePath("dictation_tab_xvfb.png"));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
}

}  // namespace
}  // namespace klovi::gui::quick_notes
