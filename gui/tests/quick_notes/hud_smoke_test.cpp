// The heads-up display under a real X server (Xvfb): each state is shown
// in its own window, grabbed and kept under the build folder's
// screenshots/quick_notes/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <filesystem>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::quick_notes {
namespace {

TEST(HUDSmokeTest, UnderXvfbEachStateIsDrawnAtTheTopCentreAndGrabbed) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  for (const char* folder : {"home", "run", "shots"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_HUD_SHOT, tmp / "shots"},
      "",
      {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + (tmp / "home"),
       "XDG_RUNTIME_DIR=" + (tmp / "run"), "TMPDIR=" + (tmp / "run"),
       // Read only by a sanitizer build.
       std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS});
  ASSERT_EQ(result.status, 0) << result.err;
  // 360 wide, centred on the 1024-wide screen (its middle pixel is 511),
  // 40 below its top.
  EXPECT_NE(result.out.find("hud_recording: 331,40 360x"), std::string::npos) << result.out;
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  for (const char* state : {"hud_recording", "hud_working", "hud_kept_audio"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + QStringLiteral(".png");
    const QString shot = QDir(QString::fromStdString(tmp / "shots")).filePath(name);
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 360);
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 5);
    QFile::remove(kept.filePath(name));
    EXPECT_TRUE(QFile::copy(shot, kept.filePath(name)));
  }
}

}  // namespace
}  // namespace klovi::gui::quick_notes
