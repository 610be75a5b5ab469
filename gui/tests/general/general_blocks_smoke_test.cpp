// The General tab's setup rows and "Startup & updates" block under a real X
// server (Xvfb), over an application model in a home of its own: both
// states are drawn and grabbed, the login switch pressed from the keyboard
// leaves exactly one autostart entry, and the PNGs are kept under the build
// folder's screenshots/general/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <filesystem>
#include <string>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::general {
namespace {

TEST(GeneralBlocksSmokeTest, UnderXvfbTheSetupRowsAndStartupBlockAreDrawnAndDrivenByKeyboard) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/general"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  klovi::testing::TempDir tmp;
  for (const char* folder : {"home", "run", "shots"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_GENERAL_BLOCKS_SHOT,
       tmp / "shots"},
      "",
      {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + (tmp / "home"),
       "XDG_RUNTIME_DIR=" + (tmp / "run"), "TMPDIR=" + (tmp / "run"),
       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp / "run/no-bus"),
       // Read only by a sanitizer build.
       std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("window: 640x"), std::string::npos) << result.out;
  // One entry, and only the application's.
  EXPECT_NE(result.out.find("autostart: com.brenlow.klovi.desktop\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("autostart: "), result.out.rfind("autostart: ")) << result.out;
  for (const char* state : {"general_blocks", "general_blocks_keyboard"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + QStringLiteral(".png");
    const QImage image = klovi::gui::testing::keptGrab(
        QDir(QString::fromStdString(tmp / "shots")).filePath(name), kept.filePath(name));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 640);
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 5);
  }
}

}  // namespace
}  // namespace klovi::gui::general
