// The destination screens as a person meets them on a real X server
// (Xvfb), at the screen's own scale and at twice it: the gallery over a
// world of real parts drives the picker, both setup cards and the folder
// menu, and each state is grabbed; the grabs are kept in
// screenshots/destinations/ in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <string>
#include <vector>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::destinations {
namespace {

const char* const kStates[] = {"picker_obsidian",
                               "picker_card_focus",
                               "folder_panel",
                               "picker_folder_create",
                               "picker_folder_append",
                               "apple_notes_intro",
                               "apple_notes_explainer",
                               "apple_notes_browsing",
                               "apple_notes_pinned",
                               "apple_notes_denied",
                               "notion_connect",
                               "notion_waiting",
                               "notion_pages",
                               "notion_connected",
                               "box_rows",
                               "folder_menu_open",
                               "section_obsidian",
                               "section_folder",
                               "section_apple_notes",
                               "access_row_denied",
                               "switch_sheet",
                               "template_per_destination"};

TEST(DestinationsSmokeTest, UnderXvfbTheScreensAreDrivenAndGrabbedAtOneAndTwiceTheScale) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  const struct {
    const char* suffix;
    const char* scale;
    const char* screen;
  } runs[] = {{"", "1", "-screen 0 1600x1200x24"}, {"@2x", "2", "-screen 0 3200x2400x24"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.scale);
    klovi::testing::TempDir dir;
    const std::string root = dir / "world";
    QDir().mkpath(QString::fromStdString(root));
    const QString out = QString::fromStdString(dir / "shots");
    const gui::testing::RuntimeFolder runtime;
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + run.scale,
        runtime.envEntry(),
        // Read only by a sanitizer build: Qt's desktop integration keeps a
        // libdbus buffer for the life of the process, as in the kit's gallery.
        std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
    const auto result = klovi::testing::runProcess(
        {xvfb.toStdString(), "-a", "-s", run.screen, KLOVI_DESTINATIONS_GALLERY, "--root", root,
         "--notes-helper", KLOVI_NOTES_HELPER_BINARY, "--screenshots", out.toStdString(),
         "--suffix", run.suffix},
        "", env);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (const std::string& line : std::vector<std::string>{
             "cards: 3\n", "staged vault: " + root + "/home/Vaults/Work notes\n",
             "folder: " + root + "/home/Meeting notes\n", "append note written: 0\n",
             "notes folder: Shared team\n", "cards: 4\n", "notion page: Team space\n",
             "menu shown: 1\n", "section saved: 1\n", "override rows: 1\n", "saved: 22\n"}) {
      EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
    }
    EXPECT_EQ(result.out.find("continue: 0"), std::string::npos) << result.out;
    const QString kept = QStringLiteral(KLOVI_SCREENSHOT_DIR "/destinations");
    QDir().mkpath(kept);
    for (const char* state : kStates) {
      SCOPED_TRACE(state);
      const QString name = QString::fromLatin1(state) + QString::fromLatin1(run.suffix) + ".png";
      const QImage image =
          klovi::gui::testing::keptGrab(QDir(out).filePath(name), kept + "/" + name);
      ASSERT_FALSE(image.isNull());
      EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    }
  }
}

}  // namespace
}  // namespace klovi::gui::destinations
