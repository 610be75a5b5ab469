// The Providers tab under a real X server (Xvfb), in the home window of a
// home folder of its own, with a screen reader's ear on the accessibility
// bus of a session bus of the test's own: Alt+Up on a provider's switch
// moves its row, writes the order to the settings file, and the screen
// reader hears the switch's description change to its new place.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>

#include "../history/file_manager_desk.h"
#include "atspi_tree.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"
#include "shot_home.h"

namespace klovi::gui::ai {
namespace {

using klovi::gui::testing::AccessibleNode;

TEST(ProvidersA11ySmokeTest, UnderXvfbAKeyboardMoveOfARowIsHeardByAScreenReader) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  // No local server answers at this address: the Ollama row asks nothing.
  klovi::gui::testing::layShotHome(tmp, klovi::gui::testing::kFinishedFirstRun,
                                   "KLOVI_VOICE_CAPTURE=0\nOLLAMA_ENDPOINT=http://127.0.0.1:9\n");
  history::testing::FileManagerDesk desk;
  const std::string bus = desk.startBus();
  ASSERT_FALSE(bus.empty());
  ASSERT_TRUE(klovi::gui::testing::startAccessibilityBus(bus));
  // Listening before the window starts, so that it sends what is heard.
  klovi::gui::testing::DescriptionChanges ear(bus);
  ASSERT_TRUE(ear.registered());
  klovi::testing::ChildProcess shot(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_PROVIDERS_TAB_SHOT,
       tmp / "shots"},
      klovi::testing::ChildOptions{
          .env = klovi::gui::testing::shotEnvironment(
              tmp, {"DBUS_SESSION_BUS_ADDRESS=" + bus, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"})});
  const std::string said = klovi::gui::testing::linesBeforeReady(shot);
  const auto ollama = [&bus] {
    const auto tree = klovi::gui::testing::atspiTree(bus, "klovi-gui-providers-tab-shot");
    const auto found = std::find_if(tree.begin(), tree.end(), [](const AccessibleNode& n) {
      return n.name == "Ollama" && n.showing && n.focusable;
    });
    return found == tree.end() ? std::string("none") : found->description;
  };
  // The window registers with the accessibility bus as it starts; a guard
  // against a hang, never a timing assumption.
  std::string before;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        before = ollama();
        return before != "none";
      },
      60'000))
      << said;
  EXPECT_EQ(before, "not configured, 4 of 5");

  ASSERT_TRUE(shot.send("move Ollama up\n"));
  EXPECT_EQ(shot.readLine(), "moved: not configured, 3 of 5\n");
  const auto heard = [&ear](const std::string& description) {
    const auto all = ear.heard();
    return std::find(all.begin(), all.end(), description) != all.end();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard("not configured, 3 of 5"); }, 60'000));
  EXPECT_EQ(ollama(), "not configured, 3 of 5");
  EXPECT_NE(klovi::testing::readFile(tmp / "home/.config/klovi/env")
                .find("LLM_AUTO_ORDER=\"openai,anthropic,ollama,azure,local-mlx\""),
            std::string::npos);

  ASSERT_TRUE(shot.send("done\n"));
  const std::string rest = shot.readToEnd();
  ASSERT_EQ(shot.wait(), 0) << rest;
}

}  // namespace
}  // namespace klovi::gui::ai
