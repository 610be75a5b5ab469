// The gallery as a person meets it: a real X server (Xvfb), the window
// shown and activated, text typed into a field, each state grabbed to a PNG
// under the build folder's screenshots/.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSet>
#include <QStandardPaths>

#include "klovi/testing/run_process.h"

namespace klovi::gui::kit {
namespace {

// Distinct colours in a sample of the image: a blank grab has one.
int colours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
  }
  return static_cast<int>(seen.size());
}

TEST(GallerySmokeTest, UnderXvfbTheGalleryShowsTakesTypingAndIsGrabbed) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR);
  QDir(dir).removeRecursively();
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb",
      "XDG_RUNTIME_DIR=" + QDir::tempPath().toStdString(),
      // Read only by a sanitizer build.
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  const auto result = testing::runProcess({xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24",
                                           KLOVI_GUI_GALLERY, "--screenshots", dir.toStdString()},
                                          "", env);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("typed: ~/Documents/Vault\n"), std::string::npos) << result.out;
  const QImage gallery(QDir(dir).filePath(QStringLiteral("gallery.png")));
  ASSERT_FALSE(gallery.isNull());
  for (const char* state :
       {"gallery", "field_typing", "rail_keyboard_focus", "rail_clicked", "shortcut_armed",
        "shortcut_confirmed", "setting_highlight", "search_results", "info_hint_open"}) {
    SCOPED_TRACE(state);
    const QImage image(QDir(dir).filePath(QString::fromLatin1(state) + QStringLiteral(".png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(colours(image), 20);
    // Each state is the window alone: a grab of the screen around it (an
    // open popup's state) is no larger than the window.
    EXPECT_EQ(image.size(), gallery.size());
  }
}

}  // namespace
}  // namespace klovi::gui::kit
