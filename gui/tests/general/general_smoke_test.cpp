// The General tab under a real X server (Xvfb), in the home window of an
// install with no models and no destination yet: the tab is grabbed at its
// full height once the home window's probes and a refresh pressed on it
// are done, and kept under the build folder's screenshots/general/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <filesystem>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::general {
namespace {

TEST(GeneralSmokeTest, UnderXvfbTheGeneralTabIsGrabbedAfterARefresh) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  for (const char* folder : {"home/.config/klovi", "state", "run", "shots", "root/bin"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  klovi::testing::writeFile(tmp / "root/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "root/bin/record-start").c_str(), 0755);
  klovi::testing::writeFile(tmp / "home/.config/klovi/user-defaults.json",
                            "{\"wizard.completed\":true}");
  klovi::testing::writeFile(tmp / "home/.config/klovi/env",
                            "MEETING_DETECT=1\nKLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=45\n");
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_GENERAL_SHOT,
       tmp / "shots"},
      "",
      {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + (tmp / "home"),
       "KLOVI_STATE_DIR=" + (tmp / "state"), "XDG_RUNTIME_DIR=" + (tmp / "run"),
       "KLOVI_DEV_REPO=" + (tmp / "root"), "TMPDIR=" + (tmp / "run"),
       // Read only by a sanitizer build.
       std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("refresh: done"), std::string::npos) << result.out;
  // No speech model is installed: the models need work.
  EXPECT_NE(result.out.find(" needs-work\n"), std::string::npos) << result.out;
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/general"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  const QString name = QStringLiteral("general_tab.png");
  const QImage image = klovi::gui::testing::keptGrab(
      QDir(QString::fromStdString(tmp / "shots")).filePath(name), kept.filePath(name));
  ASSERT_FALSE(image.isNull());
  // The content column is narrower than the window; the whole tab is
  // taller than the window's content.
  EXPECT_GT(image.width(), 400);
  EXPECT_GT(image.height(), 560);
  EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
}

}  // namespace
}  // namespace klovi::gui::general
