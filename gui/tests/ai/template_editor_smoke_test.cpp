// The template editor sheet as a person meets it on a real X server
// (Xvfb): the shot program opens it over a real home folder, walks it with
// Tab, saves with the name cleared, runs a preview with the real
// klovi-engine against a loopback model server and saves again. Both grabs
// are kept in screenshots/ai/ in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <string>
#include <vector>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::ai {
namespace {

TEST(TemplateEditorSmokeTest, UnderXvfbTheSheetIsWalkedSavedPreviewedAndGrabbed) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  const std::string root = dir / "root";
  const QString shots = QString::fromStdString(dir / "shots");
  QDir().mkpath(QString::fromStdString(root));
  const gui::testing::RuntimeFolder runtime;
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", runtime.envEntry(),
      // Read only by a sanitizer build: Qt's desktop integration keeps a
      // libdbus buffer for the life of the process, as in the kit's gallery.
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  const auto run = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1600x1200x24", KLOVI_TEMPLATE_EDITOR_SHOT,
       "--root", root, "--screenshots", shots.toStdString()},
      "", env);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const std::string line :
       {"walk: Name|Info|Add section|Heading|Required|Move section down|Remove section|Hint|"
        "Info|Content|Heading|Required|Move section up|Move section down|Remove section|Hint|"
        "Info|Content|Heading|Required|Move section up|Remove section|Hint|Info|Content|Tone|"
        "Brief|Standard|Detailed|Info|Preferred terms|Info|Banned phrases|Info|Preview|Cancel|"
        "Save|Info\n",
        "problem: Give the template a name.\n", "preview: ready\n", "saved: Weekly sync\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  }
  const std::string stored = klovi::testing::readFile(root + "/home/.config/klovi/templates.json");
  EXPECT_NE(stored.find("\"name\":\"Weekly sync\""), std::string::npos) << stored;

  const QString kept = QStringLiteral(KLOVI_SCREENSHOT_DIR "/ai");
  QDir().mkpath(kept);
  for (const char* state : {"template_editor_problems", "template_editor_preview"}) {
    SCOPED_TRACE(state);
    const QString name = QString::fromLatin1(state) + ".png";
    const QImage image(QDir(shots).filePath(name));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    EXPECT_TRUE(image.save(kept + "/smoke_" + name));
  }
}

}  // namespace
}  // namespace klovi::gui::ai
