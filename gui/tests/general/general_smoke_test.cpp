// The feedback form and the usage card as a person meets them on a real X
// server (Xvfb, a display of its own): the form with its message and
// diagnostics, and after a Send… that the mail handler (an xdg-open that
// fails) refused; the card over a ledger of real lines. Each state grabbed
// to screenshots/general/ in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <filesystem>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::general {
namespace {

namespace fs = std::filesystem;

klovi::testing::ProcessResult gallery(const std::string& screen, const std::string& dir,
                                      const QString& out, const QString& xvfb) {
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + dir + "/home",
      "XDG_RUNTIME_DIR=" + QDir::tempPath().toStdString(),
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  return klovi::testing::runProcess(
      {xvfb.toStdString(), "-a", "-s", "-screen 0 1024x768x24", KLOVI_GENERAL_GALLERY, "--screen",
       screen, "--dir", dir, "--screenshots", out.toStdString()},
      "", env);
}

void keep(const QString& out, const std::vector<const char*>& names) {
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const QImage image(QDir(out).filePath(QString::fromLatin1(name)));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR "/general");
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/" + QString::fromLatin1(name)));
  }
}

TEST(GeneralSmokeTest, UnderXvfbTheFeedbackFormFillsAndSaysWhenTheMailAppFails) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  fs::create_directories(dir / "state/runs");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "bin");
  klovi::testing::writeFile(dir / "state/runs/a.json",
                            R"({"status":"ok","started_at":1767225000,"finished_at":1767225510})");
  klovi::testing::writeFile(dir / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  const QString out = QString::fromStdString(dir / "shots");
  const auto result = gallery("feedback", dir.path(), out, xvfb);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("open failed: 1\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("copied: To: help@klovi.test\n"), std::string::npos) << result.out;
  keep(out, {"feedback_empty.png", "feedback_filled.png", "feedback_open_failed.png"});
  EXPECT_NE(QImage(QDir(out).filePath("feedback_filled.png")),
            QImage(QDir(out).filePath("feedback_open_failed.png")));
}

TEST(GeneralSmokeTest, UnderXvfbTheUsageCardShowsTheLedgersFigures) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
  klovi::testing::TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "state");
  std::string ledger;
  for (int i = 0; i < 12; ++i) {
    ledger += "{\"ts\":" + std::to_string(1767000000 + i * 86400) +
              ",\"dur_sec\":" + std::to_string(600 + i * 240) +
              ",\"words\":" + std::to_string(900 + i * 130) + ",\"words_me\":0,\"words_others\":0" +
              ",\"talk_sec_me\":" + std::to_string(200 + i * 10) +
              ",\"talk_sec_others\":300,\"segments\":3,\"has_speakers\":true,\"status\":\"ok\","
              "\"summary\":\"ok\"}\n";
  }
  ledger += "not a ledger line\n{\"ts\":1767000000,\"status\":\"ok\"";  // foreign, torn
  klovi::testing::writeFile(dir / "state/usage.jsonl", ledger);
  const QString out = QString::fromStdString(dir / "shots");
  const auto result = gallery("usage", dir.path(), out, xvfb);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("notes: 12\n"), std::string::npos) << result.out;
  keep(out, {"usage_card.png"});
}

}  // namespace
}  // namespace klovi::gui::general
