// The history sheet as a person meets it on a real X server (Xvfb): a
// home folder with a usage ledger, the sheet shown over a window, a search
// typed, one Escape, each state grabbed to screenshots/ in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::history {
namespace {

// Rows of long titles, an import's pill among them, at 1x and at twice the
// scale: every row's buttons stay whole inside the sheet, none cut off by
// its edge.
TEST(HistorySmokeTest, EveryRowsButtonsFitTheSheetAtOneAndTwiceTheScale) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  const std::string home = dir / "home";
  std::filesystem::create_directories(home + "/.local/state/klovi");
  std::filesystem::create_directories(home + "/tmp");
  std::ofstream ledger(home + "/.local/state/klovi/usage.jsonl");
  const char* names[] = {
      "Quarterly planning with the whole product and engineering leadership team",
      "Imported: customer interview transcript from last week's research sprint", "Design review",
      "Weekly Sync"};
  for (int i = 0; i < 4; ++i) {
    ledger << "{\"ts\":" << 1766000000 + i * 3600
           << ",\"dur_sec\":1830.0,\"words\":4200,\"words_me\":1700,\"words_others\":2500,"
              "\"talk_sec_me\":700.0,\"talk_sec_others\":1100.0,\"segments\":90,"
              "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\""
           << (i == 2 ? "failed" : "ok") << "\",\"target\":\"" << home << "/vault/" << names[i]
           << ".md\",\"audio\":\"" << (i == 1 ? std::string() : home + "/rec" + std::to_string(i))
           << (i == 1 ? "" : ".m4a") << "\",\"marker\":\""
           << (i == 1 ? "IMPORT_176600000" : "TRANSCRIPT_PENDING_176600000") << i << "_" << i
           << "\"" << (i == 1 ? ",\"source\":\"import\"" : "") << "}\n";
  }
  ledger.close();
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(scale);
    const QString out = QString::fromStdString(dir / ("shots" + std::string(scale)));
    const gui::testing::RuntimeFolder runtime;
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + scale,
        runtime.envEntry(),
        std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
    const auto result = klovi::testing::runProcess(
        {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_HISTORY_GALLERY, "--home",
         home, "--screenshots", out.toStdString()},
        "", env);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("rows whole: 4 of 4\n"), std::string::npos) << result.out;
    const QImage image(QDir(out).filePath(QStringLiteral("history_sheet.png")));
    ASSERT_FALSE(image.isNull());
    QDir().mkpath(QStringLiteral(KLOVI_SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(KLOVI_SCREENSHOT_DIR "/history_sheet_long_titles_") +
                           QString::fromLatin1(scale) + QStringLiteral("x.png")));
  }
}

TEST(HistorySmokeTest, UnderXvfbTheSheetLoadsSearchesAndClosesWithOneEscape) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  const std::string home = dir / "home";
  std::filesystem::create_directories(home + "/.local/state/klovi");
  std::filesystem::create_directories(home + "/tmp");
  std::ofstream ledger(home + "/.local/state/klovi/usage.jsonl");
  const char* names[] = {"Weekly Sync", "Design review", "Sync weekly", "Customer call"};
  for (int i = 0; i < 4; ++i) {
    ledger << "{\"ts\":" << 1766000000 + i * 3600
           << ",\"dur_sec\":1830.0,\"words\":4200,\"words_me\":1700,\"words_others\":2500,"
              "\"talk_sec_me\":700.0,\"talk_sec_others\":1100.0,\"segments\":90,"
              "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\""
           << (i == 1 ? "failed" : "ok") << "\",\"target\":\"" << home << "/vault/" << names[i]
           << ".md\",\"audio\":\"" << home << "/rec" << i
           << ".m4a\",\"marker\":\"TRANSCRIPT_PENDING_176600000" << i << "_" << i << "\"}\n";
  }
  ledger.close();
  // Checked where nothing else writes, then kept in screenshots/.
  const QString out = QString::fromStdString(dir / "shots");
  const gui::testing::RuntimeFolder runtime;
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", runtime.envEntry(),
      // Read only by a sanitizer build: Qt's desktop integration keeps a
      // libdbus buffer for the life of the process, as in the kit's gallery.
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  const auto result = klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_HISTORY_GALLERY, "--home",
       home, "--screenshots", out.toStdString()},
      "", env);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("matches: 1\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("closed: 1\n"), std::string::npos) << result.out;
  for (const char* state : {"history_sheet", "history_search"}) {
    SCOPED_TRACE(state);
    const QImage image(QDir(out).filePath(QString::fromLatin1(state) + QStringLiteral(".png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    QDir().mkpath(QStringLiteral(KLOVI_SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(KLOVI_SCREENSHOT_DIR "/") + QString::fromLatin1(state) +
                           QStringLiteral(".png")));
  }
}

}  // namespace
}  // namespace klovi::gui::history
