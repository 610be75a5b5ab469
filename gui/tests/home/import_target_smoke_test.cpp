// The import tile and the awaiting-delivery section as a person meets them
// on a real X server (Xvfb): a home folder with two undelivered notes made
// by the real delivery program, three files dragged over the window, onto
// the tile and dropped there; each state grabbed to screenshots/ in the
// build folder (import_*.png, awaiting_*.png).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <filesystem>

#include "awaiting_delivery_fixture.h"
#include "klovi/testing/run_process.h"
#include "screen_grabs.h"

namespace klovi::gui::home {
namespace {

using ImportTargetSmokeTest = testing::AwaitingDeliveryTest;

TEST_F(ImportTargetSmokeTest, UnderXvfbTheTileArmsLightsRefusesAndTheSectionListsTheOutbox) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  failedAppend("M1");
  pausedHandOff("Q1", "quick-note", "Idea");
  const std::string files = path("files");
  std::filesystem::create_directories(files);
  for (const char* name : {"call.m4a", "standup.mp3", "agenda.pdf"}) {
    klovi::testing::writeFile(files + "/" + name, "audio");
  }
  std::filesystem::create_directories(home() + "/tmp");
  // Checked where nothing else writes, then kept in screenshots/.
  const QString out = QString::fromStdString(path("shots"));
  const gui::testing::RuntimeFolder runtime;
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", runtime.envEntry(),
      // Read only by a sanitizer build, as in the kit's gallery.
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_IMPORT_GALLERY, "--root",
       root(), "--home", home(), "--files", files, "--screenshots", out.toStdString()},
      "", env);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* line :
       {"armed: 1\n", "targeted: 1\n", "refused: 1\n", "queued: 2\n", "rows: 2\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
  }
  const QImage rest(QDir(out).filePath("import_rest.png"));
  for (const char* state :
       {"import_rest", "import_armed", "import_targeted", "import_refused", "awaiting_delivery"}) {
    SCOPED_TRACE(state);
    const QImage image(QDir(out).filePath(QString::fromLatin1(state) + ".png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    if (QString::fromLatin1(state).startsWith("import_") && state != std::string("import_rest")) {
      EXPECT_NE(image, rest);  // the tile's look changed
    }
    QDir().mkpath(QStringLiteral(KLOVI_SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(KLOVI_SCREENSHOT_DIR "/") + QString::fromLatin1(state) +
                           QStringLiteral(".png")));
  }
}

}  // namespace
}  // namespace klovi::gui::home
