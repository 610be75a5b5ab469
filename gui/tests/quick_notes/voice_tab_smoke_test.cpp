// The Quick notes tab under a real X server (Xvfb), in the home window of a
// home folder whose quick notes go to the daily note of an Obsidian vault:
// the tab is drawn, the route read, every control reached by Tab, and both
// grabs kept under the build folder's screenshots/quick_notes/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <filesystem>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::quick_notes {
namespace {

TEST(VoiceTabSmokeTest, UnderXvfbTheQuickNotesTabIsDrawnReachedByTabAndGrabbed) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  for (const char* folder :
       {"home/.config/klovi", "home/vault/.obsidian", "state", "run", "shots", "root/bin"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  klovi::testing::writeFile(tmp / "root/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "root/bin/record-start").c_str(), 0755);
  klovi::testing::writeFile(tmp / "home/.config/klovi/user-defaults.json",
                            "{\"wizard.completed\":true,\"voiceCapture.flipMigration.v1\":true}");
  klovi::testing::writeFile(tmp / "home/.config/klovi/destinations.json",
                            R"({"v":1,"profiles":[{"profile_id":"vault","connector":"obsidian",)"
                            R"("display_name":"Vault","config":{"vault_path":")" +
                                (tmp / "home/vault") +
                                R"("}}],"defaults":{"meeting":"vault","quick-note":"vault"}})");
  klovi::testing::writeFile(tmp / "home/.config/klovi/env",
                            "KLOVI_VOICE_CAPTURE=0\nKLOVI_QUICKNOTE_MODE=daily\n"
                            "KLOVI_QUICKNOTE_DIR=Journal\nKLOVI_QUICKNOTE_HOTKEY=cmd+space\n");
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_VOICE_TAB_SHOT,
       tmp / "shots"},
      "",
      {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + (tmp / "home"),
       "KLOVI_STATE_DIR=" + (tmp / "state"), "XDG_RUNTIME_DIR=" + (tmp / "run"),
       "KLOVI_DEV_REPO=" + (tmp / "root"), "TMPDIR=" + (tmp / "run"),
       // Read only by a sanitizer build.
       std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("route: files\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("preview: Next capture lands in Journal/quick-"), std::string::npos)
      << result.out;
  for (const char* control :
       {"Enable quick notes", "Open quick notes", "Quick notes go to", "Folder", "Activation",
        "Speech engine", "Tidy up quick notes with AI"}) {
    EXPECT_NE(result.out.find(std::string("tab: ") + control + "\n"), std::string::npos)
        << control << "\n"
        << result.out;
  }
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  for (const char* state : {"voice_tab_xvfb_window", "voice_tab_xvfb"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + QStringLiteral(".png");
    const QString shot = QDir(QString::fromStdString(tmp / "shots")).filePath(name);
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    QFile::remove(kept.filePath(name));
    EXPECT_TRUE(QFile::copy(shot, kept.filePath(name)));
  }
}

}  // namespace
}  // namespace klovi::gui::quick_notes
