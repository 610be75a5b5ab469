// Opening the split sheet over a three-hour recording (4,000 transcript
// segments, 300 proposed cuts, the candidates answer printed by the
// resource root's resplit script) against an empty QDialog of the sheet's
// size, in interleaved rounds on the offscreen platform, each timed from
// the opening to the first paint of what the user is to see: for the
// sheet, the timeline over the transcript once the plan has come (the
// engine's answer read, the plan made, the rows near the view built); for
// the dialog, its empty face. The figure is the cost a person waits for on
// top of any sheet's appearance; the split editor loaded alone, without a
// view, is timed in the same rounds, to tell the load's part from the
// view's. Knobs: KLOVI_BENCH_ROUNDS (default 21).
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_run_registry.h"
#include "klovi/app/history/split_target.h"
#include "klovi/gui/history/split_sheet.h"
#include "klovi/gui/history/split_transcript_list.h"
#include "klovi/gui/kit/ui_clock.h"
#include "three_hour_split.h"

namespace {

using klovi::app::SplitEditorModel;
using klovi::gui::history::SplitSheet;
using Clock = std::chrono::steady_clock;

constexpr int kGuardMs = 30000;

// Opens `dialog` and answers the seconds from `start` until `painted` says
// it shows what it is to show and it has been painted; -1 when it did not
// come within the guard. `ready` is called once the dialog is open; it
// calls its argument once the dialog is ready to be painted.
double timeFirstPaint(Clock::time_point start, QDialog& dialog,
                      const std::function<void(std::function<void()>)>& ready) {
  QEventLoop loop;
  Clock::time_point shown;
  bool painted = false;
  QObject context;
  dialog.open();
  ready([&] {
    // After what the change posted (layouts, the rows' building) has run.
    QTimer::singleShot(0, &context, [&] {
      dialog.repaint();
      shown = Clock::now();
      painted = true;
      loop.quit();
    });
  });
  QTimer::singleShot(kGuardMs, &context, [&] { loop.quit(); });
  if (!painted) loop.exec();
  dialog.hide();
  if (!painted) return -1;
  return std::chrono::duration<double>(shown - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 21));

  const klovi::bench::ThreeHourSplit recording("klovi-split-sheet-bench");
  klovi::platform::Services& sys = klovi::bench::services();
  const klovi::app::AppEnvironment env(recording.dir + "/root", recording.dir + "/state",
                                       recording.dir);
  klovi::app::KeptQuickNoteAudio::Registry registry;
  klovi::app::HistoryStore store(env, sys.fs, sys.env, sys.clock, registry);
  klovi::app::UserDefaults defaults(sys.fs, recording.dir + "/defaults.json");
  klovi::app::ResummarizeGuard guard;
  klovi::app::SplitRunRegistry splits(sys.fs);
  klovi::app::RecordingsHistoryModel history(
      env, store, nullptr, {},
      klovi::app::RecordingsHistoryModel::Shared{sys, klovi::bench::refusals(), defaults, guard,
                                                 splits, recording.dir + "/tmp", nullptr});
  klovi::gui::kit::EventLoopClock clock;
  const std::string marker = "TRANSCRIPT_PENDING_1765965600_1";
  const klovi::app::HistoryEntry entry(klovi::library::RecordingRow{.id = marker});
  const klovi::app::SplitTarget target(
      recording.audio(), recording.transcript(),
      klovi::app::SplitDestination::vault(recording.dir + "/vault/Long.md",
                                          recording.dir + "/vault/_archive"),
      marker, 1765965600.0, false);

  QWidget window;
  window.resize(1200, 900);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);

  int built = 0;
  std::size_t cuts = 0;
  const std::vector<klovi::bench::TimedCommand> commands = {
      {"split sheet",
       [&] {
         const auto start = Clock::now();
         auto sheet =
             std::make_unique<SplitSheet>(entry, target, QStringLiteral("Long meeting"),
                                          recording.dir + "/vault", history, clock, &window);
         const double seconds = timeFirstPaint(start, *sheet, [&](std::function<void()> paint) {
           SplitEditorModel* editor = sheet->editor();
           if (editor->phase() == SplitEditorModel::Phase::ready) return paint();
           QObject::connect(editor, &SplitEditorModel::phaseChanged, sheet.get(),
                            [editor, paint = std::move(paint)] {
                              if (editor->phase() == SplitEditorModel::Phase::ready) paint();
                            });
         });
         if (seconds < 0 || sheet->editor()->phase() != SplitEditorModel::Phase::ready) return -1.0;
         built = sheet->transcript()->builtCount();
         cuts = sheet->editor()->plan()->cuts().size();
         return seconds;
       }},
      // What of it is the load's: the same editor loaded without a view.
      {"editor load",
       [&] {
         const auto start = Clock::now();
         SplitEditorModel editor(target, history.actions(), sys.fs);
         QEventLoop loop;
         bool done = false;
         editor.load([&] {
           done = true;
           loop.quit();
         });
         if (!done) loop.exec();
         if (editor.phase() != SplitEditorModel::Phase::ready) return -1.0;
         return std::chrono::duration<double>(Clock::now() - start).count();
       }},
      {"empty QDialog",
       [&] {
         const auto start = Clock::now();
         auto dialog = std::make_unique<QDialog>(&window);
         dialog->resize(SplitSheet::kIdealSize);
         return timeFirstPaint(start, *dialog, [](const std::function<void()>& paint) { paint(); });
       }},
  };
  // One untimed round: first-use costs (fonts, style caches).
  for (const auto& command : commands) {
    if (command.run() < 0) {
      std::fprintf(stderr, "%s did not open\n", command.label.c_str());
      return 1;
    }
  }
  const auto figures = klovi::bench::runInterleaved(commands, rounds, false);
  std::printf(
      "split sheet over %d segments and %zu cuts (%d transcript rows built), "
      "%d interleaved rounds, opening to first paint:\n",
      klovi::bench::kSplitSegments, cuts, built, rounds);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::printf("  %-14s %.2f ms (%.2f-%.2f)\n", commands[i].label.c_str(), figures[i].median * 1e3,
                figures[i].low * 1e3, figures[i].high * 1e3);
  }
  const double ratio = figures[2].median > 0 ? figures[0].median / figures[2].median : 0;
  std::printf("  ratio: %.1fx the empty dialog; the view adds %.2f ms to the editor's load\n",
              ratio, (figures[0].median - figures[1].median) * 1e3);
  return 0;
}
