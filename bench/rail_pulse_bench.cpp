// The settings rail's pulsing dot: main-thread CPU time over 10 s of the
// event loop while one row pulses, as a share of one core (target: under
// 1 %). Offscreen, so the figure is the rail's own work (timer wake-ups,
// layout and painting into the backing store), not a display server's.
//
//   build/ci/bench/rail_pulse_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "klovi/gui/kit/settings_rail.h"
#include "klovi/gui/kit/ui_clock.h"
#include "offscreen_benchmarks.h"

namespace {

using klovi::gui::kit::EventLoopClock;
using klovi::gui::kit::RailIndicator;
using klovi::gui::kit::RailItem;
using klovi::gui::kit::SettingsRail;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_RailPulsingDotOverTenSeconds(benchmark::State& state) {
  EventLoopClock clock;
  SettingsRail rail(clock, [](const QString&) {});
  rail.setItems({
      {QStringLiteral("general"), QStringLiteral("General"), {}, RailIndicator::None, false, false},
      {QStringLiteral("recordings"),
       QStringLiteral("Recordings"),
       {},
       RailIndicator::Processing,
       true,
       false},
      {QStringLiteral("dictation"),
       QStringLiteral("Dictation"),
       {},
       RailIndicator::None,
       false,
       false},
  });
  rail.resize(200, 120);
  rail.show();
  for (auto _ : state) {
    QEventLoop loop;
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    const double before = threadCpuSeconds();
    loop.exec();
    const double spent = threadCpuSeconds() - before;
    state.counters["cpu_share_percent"] = spent / 10.0 * 100.0;
  }
}
BENCHMARK(BM_RailPulsingDotOverTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return klovi::bench::runOffscreenBenchmarks(argc, argv, "rail_pulse_bench");
}
