// A keystroke in the recordings history sheet's search field with 10,000
// entries, timed from the key press to the list painted again: the query
// filters the entries (a key typed onto the query only those the last one
// kept), the list brings its page of 50 in line (rows still on it kept,
// new ones built where they come near the view, the rest freed), the freed
// rows are deleted and the sheet repaints. Goal: under 16 ms a keystroke
// (one frame).
//
// A plain program on the offscreen platform over real files (notes in a
// vault, audio and transcripts, the ledger the history store reads), with
// the real clock and seams. Four keystrokes are timed in interleaved rounds,
// each round typing every one once in the same order, and each one's median
// and spread (lowest-highest) is printed:
//   - a first key that every entry still matches (10,000 to 10,000),
//   - a key that narrows (2,500 to about 280),
//   - a key that leaves no match ("No matching recordings."),
//   - Backspace from one letter to the empty field (all 10,000 again).
// Beside each wall time the process's CPU time over the same stretch (its
// median and spread); the load averages are printed before and after.
// Knobs: KLOVI_BENCH_ROUNDS (default 21); KLOVI_BENCH_ONLY=<n> types only
// the nth keystroke of the list above, KLOVI_BENCH_ROUNDS times, untimed and
// silent: for a profiler.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_services.h"
#include "counted_section.h"
#include "interleaved_rounds.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_run_registry.h"
#include "klovi/gui/history/recordings_history_sheet.h"
#include "klovi/gui/kit/ui_clock.h"

namespace {

namespace fs = std::filesystem;
using klovi::gui::history::RecordingsHistoryModel;
using klovi::gui::history::RecordingsHistorySheet;

constexpr int kEntries = 10'000;

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string title(int i) {
  static const char* const kinds[] = {"Standup", "Planning", "Retro", "Design review"};
  return std::string(kinds[i % 4]) + " " + std::to_string(i);
}

// A state folder as months of use leave it: every entry's note in the
// vault, its audio and transcript side by side, a failed summary on every
// tenth, an import on every seventh.
void fill(const std::string& dir) {
  for (const char* folder : {"/vault/.obsidian", "/vault/Meetings", "/audio", "/state", "/home",
                             "/tmp", "/share/klovi"}) {
    fs::create_directories(dir + folder);
  }
  std::string ledger;
  for (int i = 0; i < kEntries; ++i) {
    const std::string note = dir + "/vault/Meetings/" + title(i) + ".md";
    const std::string audio = dir + "/audio/rec-" + std::to_string(i) + ".m4a";
    const bool failedSummary = i % 10 == 3;
    write(note, "# " + title(i) + "\n\nSummary.\n");
    write(audio, "audio");
    write(audio + ".transcript.json", "{}");
    ledger += "{\"ts\":" + std::to_string(1600000000 + i * 600) +
              ",\"dur_sec\":1835.5,\"words\":4120,\"words_me\":1800,\"words_others\":2320,"
              "\"talk_sec_me\":700.0,\"talk_sec_others\":900.5,\"segments\":212,"
              "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\"" +
              (failedSummary ? "failed" : "ok") + "\"" +
              (i % 7 == 5 ? ",\"source\":\"import-audio\"" : "") + ",\"target\":\"" + note +
              "\",\"audio\":\"" + audio + "\",\"marker\":\"TRANSCRIPT_PENDING_" +
              std::to_string(1600000000 + i) + "_1\"}\n";
  }
  write(dir + "/state/usage.jsonl", ledger);
}

// Pumps the event loop until `done`; false after a minute (a guard against a
// hang, not a measurement).
template <typename Done>
bool pumpUntil(Done&& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Everything a keystroke leaves behind: the replaced page freed, layouts
// done, the sheet painted.
void settle(QWidget& sheet) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  sheet.repaint();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 21));

  const std::string dir =
      klovi::bench::scratchParent() + "/klovi-history-keystroke-" + std::to_string(::getpid());
  fs::remove_all(dir);
  std::fprintf(stderr, "writing %d entries under %s\n", kEntries, dir.c_str());
  fill(dir);

  klovi::platform::Services& sys = klovi::bench::services();
  const klovi::app::AppEnvironment env(dir + "/share/klovi", dir + "/state", dir + "/home");
  klovi::app::KeptQuickNoteAudio::Registry registry;
  klovi::app::UserDefaults defaults(sys.fs, klovi::app::UserDefaults::defaultPath(dir + "/home"));
  klovi::app::ResummarizeGuard guard;
  klovi::app::SplitRunRegistry splits(sys.fs);
  klovi::gui::kit::EventLoopClock clock;
  int status = 0;
  {
    klovi::app::HistoryStore store(env, sys.fs, sys.env, sys.clock, registry);
    store.activate();
    const RecordingsHistorySheet::Stack stack{
        env, store,
        RecordingsHistoryModel::Shared{sys, klovi::bench::refusals(), defaults, guard, splits,
                                       dir + "/tmp", nullptr}};
    RecordingsHistorySheet sheet(&stack, nullptr, {}, {}, clock);
    sheet.show();
    auto* field = sheet.findChild<QLineEdit*>();
    if (field == nullptr || !pumpUntil([&] {
          return sheet.model()->hasLoaded() && sheet.filtered().size() == kEntries;
        })) {
      std::fprintf(stderr, "the sheet never listed %d entries\n", kEntries);
      status = 1;
    } else {
      field->setFocus(Qt::OtherFocusReason);
      settle(sheet);
      // The CPU seconds of each keystroke's timings, in the order of the
      // commands below.
      std::vector<std::vector<double>> cpu(4);
      // One keystroke from `before`, timed to the list painted again.
      const auto keystroke = [&](const char* label, QString before, Qt::Key key,
                                 std::size_t index) -> klovi::bench::TimedCommand {
        return {
            label, [&, before, key, index] {
              field->setText(before);
              settle(sheet);
              const double cpuStart = klovi::bench::processCpuSeconds();
              const auto start = std::chrono::steady_clock::now();
              {
                const klovi::bench::CountedSection counted;
                QTest::keyClick(field, key);
                settle(sheet);
              }
              const double wall =
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
              cpu[index].push_back(klovi::bench::processCpuSeconds() - cpuStart);
              return wall;
            }};
      };
      const std::vector<klovi::bench::TimedCommand> commands = {
          keystroke("first key (10,000 match)", "", Qt::Key_R, 0),
          keystroke("narrowing key (2,500 to ~280)", "Retro ", Qt::Key_1, 1),
          keystroke("key to no match", "Retro 1", Qt::Key_X, 2),
          keystroke("backspace to all (10,000)", "r", Qt::Key_Backspace, 3),
      };
      // One untimed round first: first-use costs (fonts, style caches).
      for (const auto& command : commands) {
        command.run();
        std::fprintf(stderr, "%s: %zu shown\n", command.label.c_str(), sheet.filtered().size());
      }
      for (auto& samples : cpu) samples.clear();
      const auto only =
          static_cast<std::size_t>(klovi::bench::positiveSetting("KLOVI_BENCH_ONLY", 0));
      if (only > 0 && only <= commands.size()) {
        for (int i = 0; i < rounds; ++i) commands[only - 1].run();
      } else {
        const std::string loadBefore = klovi::bench::loadAverages();
        const auto figures = klovi::bench::runInterleaved(commands, rounds, false);
        const std::string loadAfter = klovi::bench::loadAverages();
        std::printf("history sheet, %d entries, %d interleaved rounds, goal under 16 ms a key:\n",
                    kEntries, rounds);
        for (std::size_t i = 0; i < commands.size(); ++i) {
          std::printf("  %-32s %s wall, %s CPU\n", commands[i].label.c_str(),
                      figures[i].text(true).c_str(),
                      klovi::bench::figuresOf(cpu[i]).text(true).c_str());
        }
        std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), loadAfter.c_str());
      }
    }
  }
  QThreadPool::globalInstance()->waitForDone();
  fs::remove_all(dir);
  return status;
}
