// The record controls as a person meets them on a real X server (Xvfb):
// the rail's record button and the record bar over one model, driven
// through a meeting by klovi-record-gallery, each state grabbed to
// screenshots/record_*.png in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <string>
#include <vector>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::home {
namespace {

TEST(RecordControlsSmokeTest, UnderXvfbEachStateIsDrawn) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  const QString out = QString::fromStdString(dir / "shots");
  const gui::testing::RuntimeFolder runtime;
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", runtime.envEntry(),
      // Read only by a sanitizer build: Qt's desktop integration keeps a
      // libdbus buffer for the life of the process, as in the kit's gallery.
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_RECORD_GALLERY, "--dir",
       dir / "gallery", "--screenshots", out.toStdString()},
      "", env);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("(missing)"), std::string::npos) << result.out;
  for (const char* state :
       {"idle", "starting", "recording", "notes_ready", "details", "check_destination"}) {
    SCOPED_TRACE(state);
    const QString file = QStringLiteral("record_") + QString::fromLatin1(state) + ".png";
    const QImage image(QDir(out).filePath(file));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    QDir().mkpath(QStringLiteral(KLOVI_SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(KLOVI_SCREENSHOT_DIR "/") + file));
  }
}

}  // namespace
}  // namespace klovi::gui::home
