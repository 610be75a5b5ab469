// The heads-up display during a capture: the process's CPU time while the
// display draws a running capture as the session machine hands it over (a
// level every 1/15 s, the elapsed time every second), against the same
// event loop idle with no display, in interleaved rounds of one run
// (target: under 1 % of one core more). Offscreen, so the figure is the
// display's own work (layout, painting into the backing store), not a
// display server's.
//
//   build/ci/bench/hud_display_bench      KLOVI_BENCH_SECONDS (60),
//                                         KLOVI_BENCH_ROUNDS (3)
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"
#include "offscreen_app.h"

namespace {

using klovi::voice::HUDViewState;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int knob(const char* name, int fallback) {
  return static_cast<int>(klovi::bench::positiveSetting(name, fallback));
}

// CPU seconds over `seconds` of the event loop, the display shown or not.
double run(int seconds, bool shown) {
  klovi::gui::quick_notes::QuickNoteHUDPresenter presenter;
  QTimer level;
  int ticks = 0;
  QObject::connect(&level, &QTimer::timeout, [&] {
    if (!shown) return;
    ++ticks;
    HUDViewState state;
    state.indicator = HUDViewState::Indicator::recordDot;
    state.text = HUDViewState::formatElapsed(ticks / 15);
    // A voice's level: rising and falling a few times a second.
    state.level = 0.5 + 0.4 * std::sin(ticks * 0.7);
    presenter.render(state);
  });
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  const double before = processCpuSeconds();
  level.start(1000 / 15);
  loop.exec();
  return processCpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
  klovi::bench::OffscreenArguments qt(argc > 0 ? argv[0] : "hud_display_bench");
  QApplication app(qt.argc, qt.argv);
  const int seconds = knob("KLOVI_BENCH_SECONDS", 60);
  const int rounds = knob("KLOVI_BENCH_ROUNDS", 3);
  std::vector<double> idle, shown, extra;
  for (int round = 0; round < rounds; ++round) {
    const double quiet = run(seconds, false);
    const double busy = run(seconds, true);
    idle.push_back(quiet / seconds * 100.0);
    shown.push_back(busy / seconds * 100.0);
    extra.push_back((busy - quiet) / seconds * 100.0);
    std::fprintf(stderr, "round %d: idle %.3f %%, display %.3f %%\n", round + 1, idle.back(),
                 shown.back());
  }
  const auto figures = [](const std::vector<double>& samples) {
    const auto f = klovi::bench::figuresOf(samples);
    char text[96];
    std::snprintf(text, sizeof text, "%.3f %% (%.3f-%.3f)", f.median, f.low, f.high);
    return std::string(text);
  };
  std::printf("%d s of a capture, %d rounds, CPU as a share of one core\n", seconds, rounds);
  std::printf("  idle event loop:      %s\n", figures(idle).c_str());
  std::printf("  display shown:        %s\n", figures(shown).c_str());
  std::printf("  display over idle:    %s   (target: under 1 %%)\n", figures(extra).c_str());
  return 0;
}
