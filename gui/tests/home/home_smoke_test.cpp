// The home window under a real X server (Xvfb), over a home folder with
// two recordings in the library and three notes the delivery program saved
// and never delivered; each state is grabbed and kept under the build
// folder's screenshots/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <filesystem>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::home {
namespace {

std::string usageLine(long long ts, const std::string& marker, const std::string& target) {
  return "{\"ts\":" + std::to_string(ts) +
         ",\"dur_sec\":1861.5,\"words\":4120,\"words_me\":1700,\"words_others\":2420,"
         "\"talk_sec_me\":630.0,\"talk_sec_others\":925.5,\"segments\":190,"
         "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"" +
         target + "\",\"audio\":\"\",\"marker\":\"" + marker + "\"}\n";
}

TEST(HomeSmokeTest, UnderXvfbTheHomeWindowShowsItsTabsAndIsGrabbed) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  for (const char* folder :
       {"home/.config/klovi", "home/notes", "state", "run", "shots", "root/bin"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  klovi::testing::writeFile(tmp / "root/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "root/bin/record-start").c_str(), 0755);
  std::filesystem::create_symlink(KLOVI_CLI_BINARY, tmp / "root/bin/klovi");
  klovi::testing::writeFile(tmp / "home/.config/klovi/user-defaults.json",
                            "{\"wizard.completed\":true}");
  const std::string notes = tmp / "home/notes";
  klovi::testing::writeFile(notes + "/Weekly sync.md", "# Weekly sync\n");
  klovi::testing::writeFile(notes + "/Design review.md", "# Design review\n");
  klovi::testing::writeFile(
      tmp / "state/usage.jsonl",
      usageLine(1766800000, "TRANSCRIPT_PENDING_1766800000_1", notes + "/Weekly sync.md") +
          usageLine(1766890000, "TRANSCRIPT_PENDING_1766890000_2", notes + "/Design review.md"));
  const std::vector<std::string> env = {"HOME=" + (tmp / "home"),
                                        "KLOVI_STATE_DIR=" + (tmp / "state")};
  for (const char* id : {"N1", "N2", "N3"}) {
    const auto created = klovi::testing::runProcess(
        {KLOVI_CLI_BINARY, "artifact", "create", std::string("--id=") + id, "--kind=meeting",
         "--markdown", "-", "--title=Standup", "--id-only"},
        "# Standup\n", env);
    ASSERT_EQ(created.status, 0) << created.err;
  }
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_HOME_SHOT, tmp / "shots"},
      "",
      {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + (tmp / "home"),
       "KLOVI_STATE_DIR=" + (tmp / "state"), "XDG_RUNTIME_DIR=" + (tmp / "run"),
       "KLOVI_DEV_REPO=" + (tmp / "root"), "TMPDIR=" + (tmp / "run"),
       // Read only by a sanitizer build.
       std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("awaiting: 3"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("awaiting section: 3"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("rail: import tile, record button"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("toast: 1.00"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" cards, closed"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("tour: 0 cards"), std::string::npos) << result.out;
  // Half way through its quarter of a second the tour shows neither card at
  // rest; with reduced motion the new card stands at once.
  EXPECT_NE(result.out.find("tour turn: between half way"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("tour turn (reduced motion): at rest half way"), std::string::npos)
      << result.out;
  // The install holds no klovi-menubar.
  EXPECT_NE(result.out.find("menu bar helper: off"), std::string::npos) << result.out;
  // The gallery's smoke test clears screenshots/ when it starts, so each
  // grab is checked where it was written and then copied there.
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  for (const char* state : {"home_general", "home_recordings", "home_dictation", "home_search",
                            "home_saved_fading", "home_saved"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + QStringLiteral(".png");
    const QImage image = klovi::gui::testing::keptGrab(
        QDir(QString::fromStdString(tmp / "shots")).filePath(name), kept.filePath(name));
    ASSERT_FALSE(image.isNull());
    // The window holds the home view, 820 wide, and its menu bar.
    EXPECT_EQ(image.width(), 820);
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
  }
  // The tour's sheet, grabbed by itself: its cards and its Close, then half
  // way through a turn and at rest after it; the window with its Help menu
  // open, from the screen.
  for (const char* state :
       {"home_tour", "home_tour_turning", "home_tour_turned", "home_help_menu"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + QStringLiteral(".png");
    const QImage image = klovi::gui::testing::keptGrab(
        QDir(QString::fromStdString(tmp / "shots")).filePath(name), kept.filePath(name));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
  }
}

}  // namespace
}  // namespace klovi::gui::home
