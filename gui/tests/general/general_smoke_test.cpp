// The General tab under a real X server (Xvfb), in the home window of an
// install with no models and no destination yet: the tab is grabbed at its
// full height once the home window's probes and a refresh pressed on it
// are done, and kept under the build folder's screenshots/general/.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"
#include "shot_home.h"

namespace klovi::gui::general {
namespace {

TEST(GeneralSmokeTest, UnderXvfbTheGeneralTabIsGrabbedAfterARefresh) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  klovi::gui::testing::layShotHome(
      tmp, "{\"wizard.completed\":true}",
      "MEETING_DETECT=1\nKLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=45\n");
  const auto result =
      klovi::testing::runProcess({xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24",
                                  KLOVI_GUI_GENERAL_SHOT, tmp / "shots"},
                                 "", klovi::gui::testing::shotEnvironment(tmp));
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
