// The Quick notes window under a real X server (Xvfb), at scale 1 and 2,
// over a home of its own with the real delivery program: each state is
// drawn, grabbed and kept under the build folder's screenshots/quick_notes/;
// at scale 1 the window's accessibility tree is read as a screen reader
// reads it, over AT-SPI on a session bus of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>

#include "../history/file_manager_desk.h"
#include "atspi_tree.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::quick_notes {
namespace {

using klovi::gui::testing::AccessibleNode;

bool has(const std::vector<AccessibleNode>& tree, const std::string& role,
         const std::string& name) {
  return std::any_of(tree.begin(), tree.end(), [&](const AccessibleNode& node) {
    return node.role == role && node.name == name;
  });
}

std::string dump(const std::vector<AccessibleNode>& tree) {
  std::string out;
  for (const AccessibleNode& node : tree)
    out += std::string(static_cast<std::size_t>(node.depth) * 2, ' ') + node.role + " \"" +
           node.name + "\"\n";
  return out;
}

TEST(QuickNotesSmokeTest, UnderXvfbTheWindowIsDrawnGrabbedAndReadByTheScreenReadersBus) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(std::string("scale ") + scale);
    klovi::testing::TempDir tmp;
    for (const char* folder : {"home", "run", "shots"}) {
      std::filesystem::create_directories(tmp / folder);
    }
    ::chmod((tmp / "run").c_str(), 0700);
    history::testing::FileManagerDesk desk;
    const std::string bus = desk.startBus();
    ASSERT_FALSE(bus.empty());
    // Running before the window starts, so that the window joins it.
    ASSERT_TRUE(klovi::gui::testing::startAccessibilityBus(bus));
    klovi::testing::ChildProcess shot(
        {xvfb.toStdString(), "-a", "-s", "-screen 0 1280x1024x24", KLOVI_GUI_QUICK_NOTES_SHOT,
         tmp / "shots", KLOVI_CLI_BINARY},
        klovi::testing::ChildOptions{
            .env = std::vector<std::string>{
                "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=en_US.UTF-8",
                std::string("QT_SCALE_FACTOR=") + scale, "HOME=" + (tmp / "home"),
                "XDG_RUNTIME_DIR=" + (tmp / "run"), "TMPDIR=" + (tmp / "run"),
                "DBUS_SESSION_BUS_ADDRESS=" + bus, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                // Read only by a sanitizer build.
                std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS}});
    std::string said;
    for (std::string line; (line = shot.readLine()) != "a11y: ready\n";) {
      if (line.empty()) break;
      said += line;
    }
    ASSERT_NE(said.find("window: 760x480"), std::string::npos) << said;

    if (std::string(scale) == "1") {
      std::vector<AccessibleNode> tree;
      // The window registers with the accessibility bus as it starts; a
      // guard against a hang, never a timing assumption.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            tree = klovi::gui::testing::atspiTree(bus, "klovi-gui-quick-notes-shot");
            return has(tree, "push button", "Open note");
          },
          60'000))
          << dump(tree);
      ASSERT_GE(tree.size(), 2u);
      EXPECT_EQ(tree[1].name, "Quick notes") << "the window, by its title";
      EXPECT_TRUE(has(tree, "frame", "Note commands")) << dump(tree);
      EXPECT_TRUE(has(tree, "push button", "Open note")) << dump(tree);
      for (const char* command : {"Copy", "Reveal", "Delete"})
        EXPECT_TRUE(has(tree, "push button", command)) << command << "\n" << dump(tree);
      EXPECT_TRUE(has(tree, "list", "Quick notes")) << dump(tree);
      for (const char* day : {"Today", "Yesterday", "Mon, Dec 28"})
        EXPECT_TRUE(has(tree, "list item", day)) << day << "\n" << dump(tree);
      EXPECT_TRUE(has(tree, "label",
                      "Jan 4, 2027 at 9:15 AM \u00b7 kept in Klovi \u00b7 sent to your folder "
                      "\u00b7 84 characters"))
          << dump(tree);
      // A sighted user reads each note's time, first line and state dot.
      EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const AccessibleNode& n) {
        return n.name == "8:05 AM, Text unavailable, Text unavailable";
      })) << dump(tree);
      EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const AccessibleNode& n) {
        return n.name.starts_with("9:15 AM, Ask Dana") && n.name.ends_with("Sent to your folder");
      })) << dump(tree);
    }
    ASSERT_TRUE(shot.send("done\n"));
    const std::string rest = shot.readToEnd();
    EXPECT_EQ(shot.wait(), 0) << rest;

    for (const char* state : {"quick_notes_xvfb_window", "quick_notes_xvfb_missing_text",
                              "quick_notes_xvfb_sent", "quick_notes_xvfb_delete"}) {
      SCOPED_TRACE(state);
      const QString shotPath =
          QDir(QString::fromStdString(tmp / "shots")).filePath(QString::fromLatin1(state) + ".png");
      const QImage image(shotPath);
      ASSERT_FALSE(image.isNull());
      EXPECT_GE(image.width(), 760 * std::stoi(scale));
      EXPECT_GT(klovi::gui::testing::distinctColours(image), 5);
      const QString name = QString::fromLatin1(state) +
                           (std::string(scale) == "1" ? QString() : QStringLiteral("@2x")) +
                           QStringLiteral(".png");
      QFile::remove(kept.filePath(name));
      EXPECT_TRUE(QFile::copy(shotPath, kept.filePath(name)));
    }
  }
}

}  // namespace
}  // namespace klovi::gui::quick_notes
