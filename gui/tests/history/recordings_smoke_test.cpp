// The Recordings tab and its rows' sheets as a person meets them on a real
// X server (Xvfb), at the screen's own scale and at twice it: a home
// folder with seven recordings (one with its transcript and note, cut
// points in it), kept recordings that a shorter retention would delete, a
// recording outside the library with nothing to split and the pipeline's
// log lines; the gallery drives the tab and each sheet by
// keyboard and mouse and grabs each state, and, over a session bus of the
// test's own with the accessibility bus it starts, reads what a screen
// reader finds on each screen. The grabs are kept in screenshots/history/
// in the build folder.
#include <gtest/gtest.h>
#include <utime.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "recordings_screens_fixture.h"
#include "screen_grabs.h"

namespace klovi::gui::history {
namespace {

namespace fs = std::filesystem;

const char* const kStates[] = {
    "tab",          "tab_retention_confirm", "split_ready", "split_hover",
    "resummarize",  "resummarize_menu",      "log",         "log_copied",
    "split_nothing"};

// A home as the pipeline leaves it: the settings, the ledger of seven
// recordings, the planned one's audio, transcript and note, two kept
// recordings of 10 and 20 days and the pipeline's log.
void writeHome(const std::string& home) {
  const std::string state = home + "/.local/state/klovi";
  const std::string recordings = home + "/recordings";
  const std::string vault = home + "/vault";
  for (const auto& dir : {state, recordings, vault, home + "/tmp", home + "/.config/klovi"}) {
    fs::create_directories(dir);
  }
  klovi::testing::writeFile(home + "/.config/klovi/env",
                            "KLOVI_AUDIO_DIR=\"" + recordings + "\"\nKLOVI_NOTES_DIR=\"" + vault +
                                "\"\nKLOVI_AUDIO_RETENTION_DAYS=\"30\"\n"
                                "AUTO_STOP_SILENCE_SECONDS=\"60\"\n"
                                "SILENCE_WARN_BEFORE_SECONDS=\"60\"\n");
  std::ofstream ledger(state + "/usage.jsonl");
  const char* names[] = {"Weekly sync",  "Design review", "Customer call",
                         "Hiring panel", "Roadmap",       "Retro"};
  for (int i = 0; i < 6; ++i) {
    ledger << "{\"ts\":" << 1765000000 + i * 3600
           << ",\"dur_sec\":1830.0,\"words\":4200,\"words_me\":1700,\"words_others\":2500,"
              "\"talk_sec_me\":700.0,\"talk_sec_others\":1100.0,\"segments\":90,"
              "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\""
           << (i == 2 ? "failed" : "ok") << "\",\"target\":\"" << vault << "/" << names[i]
           << ".md\",\"audio\":\"" << recordings << "/old" << i
           << ".m4a\",\"marker\":\"TRANSCRIPT_PENDING_176500000" << i << "_" << i << "\"}\n";
  }
  const std::string audio = recordings + "/planning.m4a";
  klovi::testing::writeFile(audio, "bytes enough for the cut points");
  klovi::testing::writeFile(audio + ".transcript.json",
                            testing::transcriptJson(testing::plannedMeeting()));
  klovi::testing::writeFile(vault + "/Planning.md", "# Planning\n\nThe whole day.\n");
  // Outside the library: a recording with one stretch of talk, nothing to
  // split.
  fs::create_directories(home + "/single");
  klovi::testing::writeFile(home + "/single/single.m4a", "bytes");
  klovi::testing::writeFile(home + "/single/single.m4a.transcript.json",
                            testing::transcriptJson({{0, 30, "me", "a single long thought"}}));
  ledger << "{\"ts\":1765965600,\"dur_sec\":415.5,\"words\":600,\"words_me\":300,"
            "\"words_others\":300,\"talk_sec_me\":200.0,\"talk_sec_others\":180.0,"
            "\"segments\":63,\"has_speakers\":true,\"status\":\"ok\",\"summary\":\"ok\","
            "\"target\":\""
         << vault << "/Planning.md\",\"audio\":\"" << audio
         << "\",\"marker\":\"TRANSCRIPT_PENDING_1765965600_77\"}\n";
  ledger.close();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (const auto& [name, days] :
       {std::pair{"ten days.m4a", 10}, std::pair{"twenty days.m4a", 20}}) {
    const std::string file = recordings + "/" + name;
    klovi::testing::writeFile(file, std::string(1'200'000, 'a'));
    const time_t when = static_cast<time_t>(now - days * 86'400LL);
    struct utimbuf times {
      when, when
    };
    ::utime(file.c_str(), &times);
  }
  klovi::testing::writeFile(
      state + "/transcribe.log",
      "[2026-12-30 09:00:01] pipeline TRANSCRIPT_PENDING_1765000000_0 (old0.m4a): done\n"
      "[2026-12-30 10:00:01] pipeline TRANSCRIPT_PENDING_1765965600_77 (planning.m4a): "
      "transcribing\n"
      "[2026-12-30 10:00:09] pipeline TRANSCRIPT_PENDING_1765965600_77 (planning.m4a): "
      "summarize: provider ollama returned no summary (error class other)\n"
      "[2026-12-30 10:00:09] pipeline TRANSCRIPT_PENDING_1765965600_77 (planning.m4a): "
      "\u2717 summary failed (summarize exited 5)\n"
      "[2026-12-30 10:00:10] pipeline TRANSCRIPT_PENDING_1765965600_77 (planning.m4a): "
      "done: ok\n");
}

bool has(const std::string& out, const std::string& line) {
  return out.find(line) != std::string::npos;
}

TEST(RecordingsSmokeTest, UnderXvfbTheScreensAreDrivenReadAndGrabbedAtOneAndTwiceTheScale) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  // What a screen reader finds is read where the accessibility bus and its
  // Python bindings are installed (scripts/bootstrap installs both).
  const bool screenReader =
      QFileInfo::exists(QStringLiteral("/usr/bin/dbus-run-session")) &&
      QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")) &&
      QFileInfo::exists(QStringLiteral("/usr/lib/python3/dist-packages/pyatspi"));
  const struct {
    const char* suffix;
    const char* scale;
    const char* screen;
  } runs[] = {{"", "1", "-screen 0 1600x1200x24"}, {"@2x", "2", "-screen 0 3200x2400x24"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.scale);
    klovi::testing::TempDir dir;
    const std::string home = dir / "home";
    writeHome(home);
    const QString out = QString::fromStdString(dir / "shots");
    const gui::testing::RuntimeFolder runtime;
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + home, "QT_QPA_PLATFORM=xcb",
        std::string("QT_SCALE_FACTOR=") + run.scale, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
        runtime.envEntry(),
        // Read only by a sanitizer build: Qt's desktop integration keeps a
        // libdbus buffer for the life of the process, as in the kit's gallery.
        std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
    std::vector<std::string> argv;
    // A session bus of the test's own with the accessibility bus started on
    // it before the gallery, which then takes part in it from its start.
    if (screenReader) {
      argv = {"/usr/bin/dbus-run-session",
              "--",
              "/bin/sh",
              "-c",
              "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
              "org.a11y.Bus.GetAddress >/dev/null && exec \"$@\"",
              "sh"};
    }
    argv.insert(argv.end(), {xvfb.toStdString(), "-a", "-s", run.screen, KLOVI_RECORDINGS_GALLERY,
                             "--home", home, "--root", KLOVI_RESOURCE_ROOT, "--screenshots",
                             out.toStdString(), "--suffix", run.suffix});
    if (screenReader) argv.insert(argv.end(), {"--atspi-dump", KLOVI_ATSPI_DUMP});
    const auto result = klovi::testing::runProcess(argv, "", env);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (const std::string& line : std::vector<std::string>{
             "rows: 5, rules: 4\n",
             "confirmation: Delete 2 recordings? / Keeping audio for 7 days deletes 2 "
             "recordings (2.4 MB) the next time a recording starts.\n",
             "confirmation focus: Cancel\n", "retention kept: 30\n", "split: Split into 3\n",
             "split footer keys: Archive \u201cPlanning\u201d | Cancel | Split into 3 | "
             "Transcript\n",
             "split closed, keyboard on: More actions\n",
             "hover: point 8 in the budget sync | I will draft item 9 for\n",
             "resummarize keys: Instructions | Template | Cancel | Re-summarize\n",
             "resummarize closed: 1\n", "log lines: 4\n",
             "log keys: Log lines | Copy | Open full log | Close\n",
             "log closed: 1, keyboard on: More actions\n", "saved: 9\n"}) {
      EXPECT_TRUE(has(result.out, line)) << line << result.out;
    }
    // The tab's keyboard goes down the page as it reads.
    EXPECT_TRUE(has(result.out,
                    "tab keys: See all recordings\u2026 | Open note | More actions | Open note"))
        << result.out;
    EXPECT_TRUE(has(result.out,
                    "| About Keep audio for | Keep audio for (days) | Stop recording after a "
                    "stretch of silence | Info | Stop after | About Warn me before recording "
                    "stops | Warn me before recording stops (seconds)"))
        << result.out;
    if (screenReader) {
      for (const std::string& line : std::vector<std::string>{
               "tab atspi: text: Keep audio for (days)",
               "tab atspi: check box: Stop recording after a stretch of silence [checked]",
               "tab atspi: spin button: Stop after -- 1 minute",
               "tab atspi: filler: Recording will use 30 s",
               "tab atspi: push button: See all recordings\u2026",
               "confirmation atspi: push button: Cancel",
               "split atspi: filler: Split timeline -- 3 notes: 3 min, 2 min, 2 min. From 0:00 "
               "to 6:55.",
               "split atspi: check box: 2:44 \u201cthanks for your time\u201d [checked]",
               "split atspi: push button: Split here", "split atspi: push button: Split into 3",
               "split atspi: check box: Archive \u201cPlanning\u201d -- " + home +
                   "/vault/Planning.md [checked]",
               "resummarize atspi: text: Instructions",
               // Qt names a combo box by its choice and tells its label apart.
               "resummarize atspi: combo box: Meeting minutes",
               "resummarize atspi: combo box labelled by: Template",
               "resummarize atspi: push button: Re-summarize",
               "log atspi: text: Log lines -- 4 lines, 1 of them warnings",
               "log atspi: push button: Copy"}) {
        EXPECT_TRUE(has(result.out, line)) << line << result.out;
      }
    }
    const QString kept = QStringLiteral(KLOVI_SCREENSHOT_DIR "/history");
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
}  // namespace klovi::gui::history
