// The feedback form and the usage card as a person meets them on a real X
// server (Xvfb, a display of its own): the form with its message and
// diagnostics, and after a Send… that the mail handler (an xdg-open that
// fails) refused; the card over a ledger of real lines. Each state grabbed
// to screenshots/general/smoke_<state>.png in the build folder, and each
// screen read as a screen reader reads it, over AT-SPI on a session bus of
// the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "../history/file_manager_desk.h"
#include "atspi_tree.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::general {
namespace {

namespace fs = std::filesystem;
using klovi::gui::testing::AccessibleNode;

bool has(const std::vector<AccessibleNode>& tree, const std::string& role,
         const std::string& name) {
  return std::any_of(tree.begin(), tree.end(), [&](const AccessibleNode& node) {
    return (role.empty() || node.role == role) && node.name == name;
  });
}

std::string dump(const std::vector<AccessibleNode>& tree) {
  std::string out;
  for (const AccessibleNode& node : tree)
    out += std::string(static_cast<std::size_t>(node.depth) * 2, ' ') + node.role + " \"" +
           node.name + "\"\n";
  return out;
}

struct Shown {
  std::string said;  // what the gallery printed before it held
  std::vector<AccessibleNode> tree;
  int status = -1;
};

// Runs the gallery on `screen` under its own X server and session bus,
// reads its tree once it holds `until` (a role and a name), and lets it go.
Shown show(const std::string& screen, klovi::testing::TempDir& dir, const QString& xvfb,
           const std::pair<std::string, std::string>& until) {
  Shown shown;
  for (const char* folder : {"home", "run", "shots"}) fs::create_directories(dir / folder);
  ::chmod((dir / "run").c_str(), 0700);
  history::testing::FileManagerDesk desk;
  const std::string bus = desk.startBus();
  EXPECT_FALSE(bus.empty());
  // Running before the gallery starts, so that it joins it.
  EXPECT_TRUE(klovi::gui::testing::startAccessibilityBus(bus));
  klovi::testing::ChildProcess gallery(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GENERAL_GALLERY, "--screen",
       screen, "--dir", dir.path(), "--screenshots", dir / "shots"},
      klovi::testing::ChildOptions{
          .env = std::vector<std::string>{
              "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=en_US.UTF-8",
              "HOME=" + (dir / "home"), "XDG_RUNTIME_DIR=" + (dir / "run"),
              "TMPDIR=" + (dir / "run"), "DBUS_SESSION_BUS_ADDRESS=" + bus,
              "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
              // Read only by a sanitizer build.
              std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS}});
  for (std::string line; (line = gallery.readLine()) != "a11y: ready\n";) {
    if (line.empty()) break;
    shown.said += line;
  }
  // The gallery registers with the accessibility bus as it starts; a guard
  // against a hang, never a timing assumption.
  (void)QTest::qWaitFor(
      [&] {
        shown.tree = klovi::gui::testing::atspiTree(bus, "klovi-general-gallery");
        return has(shown.tree, until.first, until.second);
      },
      60'000);
  (void)gallery.send("done\n");
  shown.said += gallery.readToEnd();
  shown.status = gallery.wait();
  return shown;
}

void keep(const std::string& shots, const std::vector<const char*>& names) {
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const QImage image(QDir(QString::fromStdString(shots)).filePath(QString::fromLatin1(name)));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR "/general");
    QDir().mkpath(dir);
    // Named apart from the offscreen tests' grabs of the same screens,
    // which ctest may run at the same time.
    EXPECT_TRUE(image.save(dir + "/smoke_" + QString::fromLatin1(name)));
  }
}

TEST(FeedbackUsageSmokeTest, UnderXvfbTheFeedbackFormFillsAndSaysWhenTheMailAppFails) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  fs::create_directories(dir / "state/runs");
  fs::create_directories(dir / "bin");
  klovi::testing::writeFile(dir / "state/runs/a.json",
                            R"({"status":"ok","started_at":1767225000,"finished_at":1767225510})");
  klovi::testing::writeFile(dir / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  const std::string line =
      "Couldn't open your mail app. Use \u201cCopy to clipboard\u201d and email help@klovi.test "
      "directly.";
  const Shown shown = show("feedback", dir, xvfb, {"label", line});
  ASSERT_EQ(shown.status, 0) << shown.said;
  EXPECT_NE(shown.said.find("open failed: 1\n"), std::string::npos) << shown.said;
  EXPECT_NE(shown.said.find("copied: To: help@klovi.test\n"), std::string::npos) << shown.said;
  const auto& tree = shown.tree;
  EXPECT_TRUE(has(tree, "label", line)) << dump(tree);
  EXPECT_TRUE(has(tree, "label", "Send feedback")) << dump(tree);
  EXPECT_TRUE(has(tree, "check box", "Include diagnostics")) << dump(tree);
  for (const char* button : {"Copy to clipboard", "Cancel", "Send\u2026"})
    EXPECT_TRUE(has(tree, "push button", button)) << button << "\n" << dump(tree);
  EXPECT_TRUE(has(tree, "", "Feedback message")) << dump(tree);
  EXPECT_FALSE(has(tree, "", "Your feedback\u2026")) << dump(tree);
  keep(dir / "shots", {"feedback_empty.png", "feedback_filled.png", "feedback_open_failed.png"});
  EXPECT_NE(QImage(QString::fromStdString(dir / "shots/feedback_filled.png")),
            QImage(QString::fromStdString(dir / "shots/feedback_open_failed.png")));
}

TEST(FeedbackUsageSmokeTest, UnderXvfbTheUsageCardShowsTheLedgersFigures) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  fs::create_directories(dir / "state");
  std::string ledger;
  for (int i = 0; i < 12; ++i) {
    ledger += "{\"ts\":" + std::to_string(1767000000 + i * 86400) +
              ",\"dur_sec\":" + std::to_string(600 + i * 240) +
              ",\"words\":" + std::to_string(900 + i * 130) + ",\"words_me\":0,\"words_others\":0" +
              ",\"talk_sec_me\":" + std::to_string(200 + i * 10) +
              ",\"talk_sec_others\":300,\"segments\":3,\"has_speakers\":true,\"status\":\"ok\","
              "\"summary\":\"ok\"}\n";
  }
  ledger += "not a ledger line\n{\"ts\":1767000000,\"status\":\"ok\"";  // foreign, torn
  klovi::testing::writeFile(dir / "state/usage.jsonl", ledger);
  const Shown shown = show("usage", dir, xvfb, {"", "12 notes"});
  ASSERT_EQ(shown.status, 0) << shown.said;
  EXPECT_NE(shown.said.find("notes: 12\n"), std::string::npos) << shown.said;
  EXPECT_TRUE(has(shown.tree, "", "12 notes")) << dump(shown.tree);
  EXPECT_TRUE(has(shown.tree, "", "6h 24m captured")) << dump(shown.tree);
  EXPECT_TRUE(has(shown.tree, "label", "You spoke 46% of the time")) << dump(shown.tree);
  keep(dir / "shots", {"usage_card.png"});
}

}  // namespace
}  // namespace klovi::gui::general
