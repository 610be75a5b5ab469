// One auto-save of the settings screens (an immediate edit: the settings
// file's lock taken, the file read and parsed, the three-way merge, all 36
// keys written through the atomic commit) beside the settings writer
// writing the same 36 keys, in the same run over the same real file. After
// the runs it prints the median ratio of the two; the target is an
// auto-save within twice the writer's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_services.h"
#include "klovi/app/env/config_writer.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"

namespace klovi::app {
namespace {

struct Scratch {
  Scratch() {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/.config/klovi");
    // A lived-in file: comments and other programs' keys among the owned ones.
    std::ofstream(path) << "# settings\nexport PATH=\"/usr/bin\"\nOTHER_TOOL=1\n"
                        << "KLOVI_NOTES_DIR=\"" << home << "/Notes\"\n";
  }
  ~Scratch() { std::filesystem::remove_all(home); }

  std::string home = bench::scratchParent() + "/klovi-settings-bench-" + std::to_string(::getpid());
  std::string path = home + "/.config/klovi/env";
};

// Each call is one immediate edit, so one save.
class AutoSave {
 public:
  explicit AutoSave(const Scratch& scratch)
      : model_(bench::services(), bench::refusals()),
        controller_(model_, SettingsScheduler::mainQueue(), {0.5, 3.0}) {
    controller_.configure(model_.load(scratch.path), scratch.path);
  }
  void once() {
    KloviSettings next = controller_.settings();
    next.meetingDetectEnabled = !next.meetingDetectEnabled;
    controller_.setSettings(std::move(next));
  }
  bool saved() const { return controller_.saveStatus().kind == SettingsSaveStatus::Kind::saved; }

 private:
  SettingsModel model_;
  SettingsAutoSaveController controller_;
};

class PlainWrite {
 public:
  explicit PlainWrite(const Scratch& scratch)
      : writer_(bench::services(), bench::refusals()), scratch_(scratch) {}
  void once() {
    settings_.meetingDetectEnabled = !settings_.meetingDetectEnabled;
    if (!writer_.writeEnv(SettingsModel::envDict(settings_), scratch_.path, scratch_.home)) {
      std::fputs("settings writer failed\n", stderr);
    }
  }

 private:
  ConfigWriter writer_;
  const Scratch& scratch_;
  KloviSettings settings_;
};

void BM_AutoSave(benchmark::State& state) {
  Scratch scratch;
  AutoSave save(scratch);
  for (auto _ : state) save.once();
  if (!save.saved()) state.SkipWithError("the auto-save failed");
}

void BM_SettingsWriter(benchmark::State& state) {
  Scratch scratch;
  PlainWrite write(scratch);
  for (auto _ : state) write.once();
}

BENCHMARK(BM_AutoSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsWriter)->Unit(benchmark::kMicrosecond);

// Taken in turn, on the thread's CPU time, so that the shared machine's load
// and the disk's flush times fall on both alike.
void printRatio() {
  Scratch scratch;
  AutoSave save(scratch);
  PlainWrite write(scratch);
  const auto [autoSave, writer] = bench::interleavedMedianCpuSeconds(
      101, [&] { save.once(); }, [&] { write.once(); });
  std::printf("auto-save %.1f us, settings writer %.1f us of CPU: ratio %.2f (target at most 2)\n",
              autoSave * 1e6, writer * 1e6, autoSave / writer);
}

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  // The controller lives on the thread of the application object, as in the app.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  klovi::app::printRatio();
  benchmark::Shutdown();
  return 0;
}
