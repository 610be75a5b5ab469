// The Quick notes tab under a real X server (Xvfb), in the home window of a
// home folder whose quick notes go to the daily note of an Obsidian vault:
// the tab is drawn, the route read, every control reached by Tab, the
// window's accessibility tree read over AT-SPI (a session bus of the test's
// own), and both grabs kept under the build folder's screenshots/quick_notes/.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>

#include "../history/file_manager_desk.h"
#include "atspi_tree.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"
#include "shot_home.h"

namespace klovi::gui::quick_notes {
namespace {

TEST(VoiceTabSmokeTest, UnderXvfbTheQuickNotesTabIsDrawnReachedByTabAndGrabbed) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  klovi::gui::testing::layShotHome(
      tmp, klovi::gui::testing::kFinishedFirstRun,
      "KLOVI_VOICE_CAPTURE=0\nKLOVI_QUICKNOTE_MODE=daily\n"
      "KLOVI_QUICKNOTE_DIR=Journal\nKLOVI_QUICKNOTE_HOTKEY=ctrl+banana\n");
  std::filesystem::create_directories(tmp / "home/vault/.obsidian");
  klovi::testing::writeFile(tmp / "home/.config/klovi/destinations.json",
                            R"({"v":1,"profiles":[{"profile_id":"vault","connector":"obsidian",)"
                            R"("display_name":"Vault","config":{"vault_path":")" +
                                (tmp / "home/vault") +
                                R"("}}],"defaults":{"meeting":"vault","quick-note":"vault"}})");
  history::testing::FileManagerDesk desk;
  const std::string bus = desk.startBus();
  ASSERT_FALSE(bus.empty());
  // Running before the window starts, so that the window joins it.
  ASSERT_TRUE(klovi::gui::testing::startAccessibilityBus(bus));
  klovi::testing::ChildProcess shot(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_VOICE_TAB_SHOT,
       tmp / "shots"},
      klovi::testing::ChildOptions{
          .env = klovi::gui::testing::shotEnvironment(
              tmp, {"DBUS_SESSION_BUS_ADDRESS=" + bus, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"})});
  const std::string said = klovi::gui::testing::linesBeforeReady(shot);
  std::vector<klovi::gui::testing::AccessibleNode> tree;
  const auto named = [&tree](const std::string& name) {
    return std::any_of(tree.begin(), tree.end(), [&](const auto& n) { return n.name == name; });
  };
  // The window registers with the accessibility bus as it starts; a guard
  // against a hang, never a timing assumption.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        tree = klovi::gui::testing::atspiTree(bus, "klovi-gui-voice-tab-shot");
        return named("Open quick notes");
      },
      60'000))
      << said;
  // A screen reader reads what a sighted user reads.
  for (const char* name :
       {"Enable quick notes", "Open quick notes", "Quick notes go to", "Folder", "Activation",
        "Speech engine", "Tidy up quick notes with AI",
        "Quick notes are off, so the hotkey isn't listening. Open quick notes still shows the ones "
        "you already captured. Turn them on and relaunch Klovi to capture again.",
        "\"ctrl+banana\" isn't a valid hotkey. Using the default ctrl+shift+space instead."}) {
    EXPECT_TRUE(named(name)) << name;
  }
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const auto& n) {
    return n.name.starts_with("Next capture lands in Journal/quick-");
  }));
  // Each control of the tab says what it is for, and no two say the same.
  std::map<std::string, int> purposes;
  for (const std::string& purpose : klovi::gui::testing::controlPurposes(
           klovi::gui::testing::subtree(tree, "filler", "Quick notes")))
    ++purposes[purpose];
  EXPECT_FALSE(purposes.empty());
  EXPECT_EQ(purposes.count(""), 0u);
  for (const auto& [purpose, count] : purposes) EXPECT_EQ(count, 1) << "\"" << purpose << "\"";
  ASSERT_TRUE(shot.send("done\n"));
  const std::string rest = shot.readToEnd();
  ASSERT_EQ(shot.wait(), 0) << rest;
  EXPECT_NE(said.find("route: files\n"), std::string::npos) << said;
  EXPECT_NE(said.find("preview: Next capture lands in Journal/quick-"), std::string::npos) << said;
  for (const char* control :
       {"Enable quick notes", "Open quick notes", "Quick notes go to", "Folder", "Activation",
        "Speech engine", "Tidy up quick notes with AI"}) {
    EXPECT_NE(said.find(std::string("tab: ") + control + "\n"), std::string::npos)
        << control << "\n"
        << said;
  }
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  for (const char* state : {"voice_tab_xvfb_window", "voice_tab_xvfb"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + QStringLiteral(".png");
    const QImage image = klovi::gui::testing::keptGrab(
        QDir(QString::fromStdString(tmp / "shots")).filePath(name), kept.filePath(name));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
  }
}

}  // namespace
}  // namespace klovi::gui::quick_notes
