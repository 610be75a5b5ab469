// The application's window under a real X server (Xvfb): the walkthrough
// and the damaged-install screen, each alone and with the feedback sheet
// "Send Feedback…" opens over it, the walkthrough started at each of its
// steps, and its models step with the cloud model setup sheet open, grabbed
// and kept under the build folder's screenshots/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <filesystem>

#include "klovi/gui/app/app_model.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::app {
namespace {

TEST(ShellSmokeTest, UnderXvfbTheWindowShowsEachContentAndIsGrabbed) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir tmp;
  for (const char* folder : {"home", "state", "run", "shots", "root/bin"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  klovi::testing::writeFile(tmp / "root/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "root/bin/record-start").c_str(), 0755);
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GUI_SHELL_SHOT,
       tmp / "shots"},
      "",
      {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + (tmp / "home"),
       "KLOVI_STATE_DIR=" + (tmp / "state"), "XDG_RUNTIME_DIR=" + (tmp / "run"),
       "KLOVI_DEV_REPO=" + (tmp / "root"),
       // Read only by a sanitizer build.
       std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS});
  ASSERT_EQ(result.status, 0) << result.err;
  // The gallery's smoke test clears screenshots/ when it starts, so each
  // grab is checked where it was written and then copied there.
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  for (const char* state : {"app_walkthrough", "app_walkthrough_feedback", "app_damaged_install",
                            "app_damaged_install_feedback"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + QStringLiteral(".png");
    const QImage image = klovi::gui::testing::keptGrab(
        QDir(QString::fromStdString(tmp / "shots")).filePath(name), kept.filePath(name));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
  }
  // The walkthrough at each of its steps, as a start on that step shows it.
  ASSERT_TRUE(kept.mkpath(QStringLiteral("walkthrough")));
  for (const std::string_view step : AppModel::kStepIDs) {
    SCOPED_TRACE(step);
    const QString name = QStringLiteral("walkthrough/app_") +
                         QString::fromUtf8(step.data(), static_cast<qsizetype>(step.size())) +
                         QStringLiteral(".png");
    const QImage image = klovi::gui::testing::keptGrab(
        QDir(QString::fromStdString(tmp / "shots")).filePath(name), kept.filePath(name));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
  }
  // The models step with its cloud model setup sheet over it.
  const QString cloud = QStringLiteral("walkthrough/app_models_cloud.png");
  const QImage image = klovi::gui::testing::keptGrab(
      QDir(QString::fromStdString(tmp / "shots")).filePath(cloud), kept.filePath(cloud));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
}

}  // namespace
}  // namespace klovi::gui::app
