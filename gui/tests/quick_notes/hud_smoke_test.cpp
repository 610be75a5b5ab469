// The heads-up display under a real X server (Xvfb), at scale 1 and 2: each
// state is shown in the top-right corner, marked to stay on every desktop,
// grabbed and kept under the build folder's screenshots/quick_notes/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::quick_notes {
namespace {

TEST(HUDSmokeTest, UnderXvfbEachStateIsDrawnInTheTopRightCornerAndGrabbed) {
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
    const auto result = klovi::testing::runProcess(
        {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_HUD_SHOT,
         tmp / "shots"},
        "",
        {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + scale,
         "HOME=" + (tmp / "home"), "XDG_RUNTIME_DIR=" + (tmp / "run"), "TMPDIR=" + (tmp / "run"),
         // Read only by a sanitizer build.
         std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS});
    ASSERT_EQ(result.status, 0) << result.err;
    // 16 in from the top-right corner of the 1024-wide screen (in device
    // independent pixels: 512 wide at scale 2), on every desktop.
    const int screenWidth = std::string(scale) == "1" ? 1024 : 512;
    for (const char* state : {"hud_recording", "hud_working", "hud_kept_audio", "hud_copied"}) {
      SCOPED_TRACE(state);
      const std::string line = result.out.substr(result.out.find(std::string(state) + ": "));
      int x = 0, y = 0, w = 0, h = 0, sticky = 0;
      ASSERT_EQ(std::sscanf(line.c_str() + std::string(state).size() + 2, "%d,%d %dx%d sticky=%d",
                            &x, &y, &w, &h, &sticky),
                5)
          << result.out;
      EXPECT_EQ(x + w, screenWidth - 16);
      EXPECT_EQ(y, 16);
      EXPECT_EQ(sticky, 1);
      const QString name = QString::fromLatin1(state) +
                           (std::string(scale) == "1" ? QString() : QStringLiteral("@2x")) +
                           QStringLiteral(".png");
      const QString shot =
          QDir(QString::fromStdString(tmp / "shots")).filePath(QString::fromLatin1(state) + ".png");
      const QImage image(shot);
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(image.width(), w * std::stoi(scale));
      EXPECT_GT(klovi::gui::testing::distinctColours(image), 5);
      QFile::remove(kept.filePath(name));
      EXPECT_TRUE(QFile::copy(shot, kept.filePath(name)));
    }
  }
}

}  // namespace
}  // namespace klovi::gui::quick_notes
