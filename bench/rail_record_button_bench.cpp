// The rail's record button during a live recording: a window holding the
// button over a record bar model whose state folder names a recording of
// this process, so the model's one-second poll publishes the running clock
// and the ring breathes. Over 10 s of the event loop it reports the main
// thread's CPU time as a share of one core (target: under 2 %) and the
// face's redraws, then the same with reduced motion, whose redraws must be
// 0. Offscreen, so the figure is the button's own work (timer wake-ups,
// the model's reads, layout and painting into the backing store), not a
// display server's.
//
//   build/ci/bench/rail_record_button_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_services.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/gui/home/rail_record_button.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/time_zone.h"
#include "offscreen_benchmarks.h"

namespace {

namespace fs = std::filesystem;
using klovi::app::RecordBarModel;
using klovi::gui::home::RailRecordButton;

constexpr int kSeconds = 10;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A scratch home whose state folder names a recording begun a minute ago
// by this process; removed with the object.
class LiveRecording {
 public:
  LiveRecording() {
    std::string pattern = klovi::bench::scratchParent() + "/klovi-record-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(state());
    std::time_t started = std::time(nullptr) - 60;
    std::tm tm{};
    ::gmtime_r(&started, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    std::ofstream(state() + "/recording-state") << "pid=" << ::getpid() << "\nstarted_at=" << text
                                                << "\nmarker=TRANSCRIPT_PENDING_1766000000_1\n";
  }
  ~LiveRecording() { fs::remove_all(dir_); }
  std::string home() const { return dir_ + "/home"; }
  std::string state() const { return home() + "/.local/state/klovi"; }
  std::string root() const { return dir_ + "/share/klovi"; }

 private:
  std::string dir_;
};

void run(benchmark::State& state, bool reduceMotion) {
  LiveRecording live;
  klovi::platform::FixedEnvironment environment({{"HOME", live.home()}, {"PATH", "/usr/bin:/bin"}},
                                                live.home());
  klovi::platform::Services& sys = klovi::bench::services();
  RecordBarModel model(
      klovi::app::AppEnvironment(live.root(), live.state(), live.home()),
      {sys.fs, environment, sys.clock, klovi::platform::TimeZone::utc(), klovi::bench::refusals()});
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* button = new RailRecordButton(model, nullptr, {}, &window);
  button->setReduceMotion(reduceMotion);
  layout->addStretch();
  layout->addWidget(button);
  window.resize(200, 400);
  window.show();
  window.activateWindow();
  (void)QTest::qWaitForWindowExposed(&window);
  (void)QTest::qWaitForWindowActive(&window);
  for (auto _ : state) {
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
    const int framesBefore = button->faceFrames();
    QElapsedTimer wall;
    wall.start();
    const double before = threadCpuSeconds();
    loop.exec();
    const double spent = threadCpuSeconds() - before;
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const int frames = button->faceFrames() - framesBefore;
    state.counters["cpu_share_percent"] = spent / seconds * 100.0;
    state.counters["face_redraws"] = frames;
    state.counters["redraws_per_second"] = static_cast<double>(frames) / seconds;
    state.counters["ring_breathing"] = button->ringBreathing() ? 1 : 0;
  }
}

void BM_RecordButtonDuringALiveRecording(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_RecordButtonDuringALiveRecording)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RecordButtonWithReducedMotion(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RecordButtonWithReducedMotion)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return klovi::bench::runOffscreenBenchmarks(argc, argv, "rail_record_button_bench");
}
