// The gallery as a person meets it: a real X server (Xvfb), the window
// shown and activated, text typed into a field, each state grabbed to a PNG
// under the build folder's screenshots/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "klovi/testing/run_process.h"
#include "screen_grabs.h"

namespace klovi::gui::kit {
namespace {

TEST(GallerySmokeTest, UnderXvfbTheGalleryShowsTakesTypingAndIsGrabbed) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR);
  // Only this program's grabs are cleared: other smoke tests write theirs
  // into the same folder, perhaps at this moment.
  const char* states[] = {"gallery",           "field_typing",   "rail_keyboard_focus",
                          "rail_clicked",      "shortcut_armed", "shortcut_confirmed",
                          "setting_highlight", "search_results", "info_hint_open"};
  for (const char* state : states) {
    QFile::remove(QDir(dir).filePath(QString::fromLatin1(state) + QStringLiteral(".png")));
  }
  const gui::testing::RuntimeFolder runtime;
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", runtime.envEntry(),
      // Read only by a sanitizer build.
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  const auto result =
      klovi::testing::runProcess({xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24",
                                  KLOVI_GUI_GALLERY, "--screenshots", dir.toStdString()},
                                 "", env);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("typed: ~/Documents/Vault\n"), std::string::npos) << result.out;
  const QImage gallery(QDir(dir).filePath(QStringLiteral("gallery.png")));
  ASSERT_FALSE(gallery.isNull());
  for (const char* state : states) {
    SCOPED_TRACE(state);
    const QImage image(QDir(dir).filePath(QString::fromLatin1(state) + QStringLiteral(".png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    // Each state is the window alone: a grab of the screen around it (an
    // open popup's state) is no larger than the window.
    EXPECT_EQ(image.size(), gallery.size());
  }
}

}  // namespace
}  // namespace klovi::gui::kit
