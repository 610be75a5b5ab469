// Opening the Quick notes window on an inbox of 10,000 notes (12 month
// files, an index of 20,000 events: each capture and a promote or
// delivery-pending event for it): the wall time from show() to the end of
// the rail's first paint that draws notes, against the inbox load alone (the
// same store read by the same load the window runs), in interleaved rounds
// of one each (bench/support, the order rotated every round). Goal: the
// window's first paint within 1.5 times the load. Offscreen, so the figure
// is the window's own work (building it, the load on its pool, the list
// and the detail laid out and painted into the backing store), not a
// display server's.
//
//   build/ci/bench/quick_notes_window_bench     KLOVI_BENCH_ROUNDS (15)
#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QListView>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/platform/calendar.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/quick_notes_inbox.h"
#include "offscreen_app.h"

namespace {

using namespace klovi;

constexpr int kNotes = 10'000;
constexpr int kMonths = 12;

// Writes the store under `home` as the deliverer leaves it: month files of
// bullets under day headings, and the index.
void writeStore(const std::string& home) {
  const std::string root = voice::QuickNoteStore::defaultRootDir(home);
  std::filesystem::create_directories(root);
  const platform::TimeZone utc = platform::TimeZone::utc();
  std::vector<std::string> months(kMonths), lastDay(kMonths);
  std::string index;
  for (int i = 0; i < kNotes; ++i) {
    const int month = i % kMonths;
    const platform::Instant start =
        platform::instantFromComponents({2026, month + 1, 1, 0, 0, 0}, utc).value();
    const platform::Instant at = start + std::chrono::minutes((i / kMonths) * 20);
    const std::string text = fmt::format("note {} about the quarterly plan and its owners", i);
    std::string& file = months[month];
    if (file.empty()) file = fmt::format("# Quick notes \u2014 2026-{:02d}\n", month + 1);
    const std::string day = voice::MonthFile::dayKey(at, utc);
    if (day != lastDay[month]) file += "\n## " + day + "\n\n";
    lastDay[month] = day;
    file += voice::QuickNoteStore::bulletLine(text, at, utc) + "\n";
    const std::string path = fmt::format("{}/2026-{:02d}.md", root, month + 1);
    const std::string ts = voice::QuickNoteIndexEvent::timestamp(at);
    const std::string id = fmt::format("C{:08d}-0000-4000-8000-000000000000", i);
    index += voice::QuickNoteIndexEvent{id,           ts,
                                        "capture",    "app",
                                        path,         static_cast<std::int64_t>(text.size()),
                                        std::nullopt, std::nullopt,
                                        std::nullopt}
                 .encoded() +
             "\n";
    index += voice::QuickNoteIndexEvent{fmt::format("E{:08d}-0000-4000-8000-000000000000", i),
                                        ts,
                                        i % 5 == 0 ? "delivery-pending" : "promote",
                                        "daily",
                                        std::nullopt,
                                        std::nullopt,
                                        id,
                                        std::nullopt,
                                        std::nullopt}
                 .encoded() +
             "\n";
  }
  for (int m = 0; m < kMonths; ++m) {
    std::ofstream(fmt::format("{}/2026-{:02d}.md", root, m + 1), std::ios::binary) << months[m];
  }
  std::ofstream(root + "/quicknotes-index.jsonl", std::ios::binary) << index;
}

// Waits for the end of the first paint of the rail's list that draws
// notes: a paint once they have arrived but before the list has placed its
// rows draws none of them.
class FirstPaint : public QObject {
 public:
  FirstPaint(gui::quick_notes::QuickNotesListModel& model, QListView& list, QEventLoop& loop)
      : model_(model), list_(list), loop_(loop) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!painted && event->type() == QEvent::Paint && model_.loaded() &&
        !model_.sections().empty() && list_.indexAt(QPoint(1, 1)).isValid()) {
      painted = true;
      // Queued: the loop ends once this paint is done.
      QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }
  bool painted = false;

 private:
  gui::quick_notes::QuickNotesListModel& model_;
  QListView& list_;
  QEventLoop& loop_;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenArguments qt(argc > 0 ? argv[0] : "quick_notes_window_bench");
  QApplication app(qt.argc, qt.argv);
  const int rounds = static_cast<int>(bench::positiveSetting("KLOVI_BENCH_ROUNDS", 15));

  const std::string home = bench::scratchParent() + "/kqnw-" + std::to_string(::getpid());
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/.config/klovi");
  std::ofstream(home + "/.config/klovi/env") << "KLOVI_QUICKNOTE_MODE=app\n";
  writeStore(home);
  platform::Services& sys = bench::services();
  const voice::QuickNoteStore store(voice::QuickNoteStore::defaultRootDir(home),
                                    platform::TimeZone::utc(), sys.fs, sys.random);
  app::UserDefaults defaults(sys.fs, app::UserDefaults::defaultPath(home));
  const app::AppEnvironment env("", home + "/state", home);

  voice::QuickNotesInbox alone(voice::QuickNotesInbox::Deps{.store = &store,
                                                            .fs = &sys.fs,
                                                            .timeZone = platform::TimeZone::utc(),
                                                            .random = &sys.random});
  gui::quick_notes::QuickNotesWindowController controller(
      gui::quick_notes::QuickNotesWindowController::Parts{
          .sys = sys, .refusals = bench::refusals(), .defaults = defaults, .store = &store});
  std::size_t rows = 0;
  const auto load = [&] {
    const auto start = std::chrono::steady_clock::now();
    const auto sections = alone.load();
    const double took = seconds(start);
    rows = 0;
    for (const auto& section : sections) rows += section.items.size();
    return rows == static_cast<std::size_t>(kNotes) ? took : -1.0;
  };
  const auto open = [&] {
    QEventLoop loop;
    const auto start = std::chrono::steady_clock::now();
    controller.show(env);
    auto* window = controller.window();
    if (window == nullptr) return -1.0;
    FirstPaint first(window->view().model(), *window->view().rail().list(), loop);
    window->view().rail().list()->viewport()->installEventFilter(&first);
    loop.exec();
    const double took = seconds(start);
    window->view().rail().list()->viewport()->removeEventFilter(&first);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return took;
  };
  // One of each first, outside the figures: caches, fonts, icons.
  load();
  open();
  const auto figures =
      bench::runInterleaved({{"inbox load alone", load}, {"window to first paint", open}}, rounds,
                            false, bench::RoundOrder::rotated);
  std::printf("%d notes, %d rounds (wall time, median and range)\n", kNotes, rounds);
  std::printf("  inbox load alone:       %s\n", figures[0].text(true).c_str());
  std::printf("  window to first paint:  %s\n", figures[1].text(true).c_str());
  std::printf("  ratio of the medians:   %.2f   (goal: at most 1.5)\n",
              figures[1].median / figures[0].median);
  std::filesystem::remove_all(home);
  return 0;
}
