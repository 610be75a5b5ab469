// The main-thread work the record bar and the Recordings badge do each
// second: one record-bar tick (status files read, state published) while a
// recording is live and while the pipeline reports progress, and one
// activity refresh over in-flight and runs folders full to the listing caps
// (256 and 512 entries examined, "." and ".." among them: 254 live status
// files and 510 run files, every one read), with the outcomes re-read and as
// the poll does it (run files kept). Targets: tick under 0.1 ms, refresh
// under 10 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_services.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/app/recording/run_outcome.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/platform/seeded_random.h"

namespace klovi::app {
namespace {

constexpr double kNow = 1'700'000'000;

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string scratch(const std::string& name) {
  const std::string dir =
      bench::scratchParent() + "/klovi-" + name + "-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/runs");
  std::filesystem::create_directories(dir + "/inflight");
  return dir;
}

void tickBench(benchmark::State& state, bool recording) {
  const std::string dir = scratch(recording ? "tick-rec" : "tick-proc");
  const std::string pid = std::to_string(::getpid());
  const std::string marker = "TRANSCRIPT_PENDING_1700000000_1";
  platform::Services& sys = bench::services();
  AppEnvironment env(dir, dir, dir);
  RecordBarModel bar(env,
                     {sys.fs, sys.env, sys.clock, platform::TimeZone::utc(), bench::refusals()});
  write(dir + "/recording-state",
        "pid=" + pid + "\nstarted_at=2023-11-14 22:00:00\nmarker=" + marker + "\n");
  bar.tick(kNow);  // watches the marker
  if (!recording) {
    std::filesystem::remove(dir + "/recording-state");
    write(dir + "/pipeline-status",
          "pid=" + pid + "\nphase=transcribing\npct=42\nstage=transcribing\n");
  }
  for (auto _ : state) {
    bar.tick(kNow);
    benchmark::DoNotOptimize(bar.state());
  }
  std::filesystem::remove_all(dir);
}

void BM_RecordBarTickRecording(benchmark::State& state) { tickBench(state, true); }
void BM_RecordBarTickProcessing(benchmark::State& state) { tickBench(state, false); }

// `rereadOutcomes`: as after a change in the runs folder (true), or as the
// once-a-second poll while a run is live (false).
// The listings count "." and ".." against their caps, so a folder full to
// its cap holds two names fewer than the cap: every one of them is read.
constexpr std::size_t kInflightFiles = library::PipelineInflightReader::kListingLimit - 2;
constexpr std::size_t kRunFiles = RunOutcomeReader::kListingLimit - 2;

void activityRefresh(benchmark::State& state, bool rereadOutcomes) {
  const std::string dir = scratch("activity");
  const std::string pid = std::to_string(::getpid());
  for (std::size_t i = 0; i < kInflightFiles; ++i) {
    write(dir + "/inflight/TRANSCRIPT_PENDING_1700000000_" + std::to_string(i) + ".status",
          "pid=" + pid + "\nphase=transcribing\npct=" + std::to_string(i % 100) + "\n");
  }
  for (std::size_t i = 0; i < kRunFiles; ++i) {
    const std::string marker =
        (i % 2 ? "IMPORT_1690000000_" : "TRANSCRIPT_PENDING_1690000000_") + std::to_string(i);
    write(dir + "/runs/" + marker + ".json",
          R"({"status":")" +
              std::string(i % 3 == 0   ? "queued"
                          : i % 3 == 1 ? "ok"
                                       : "failed") +
              R"(","finished_at":)" + std::to_string(1690000000 + i) +
              R"(,"target":"/notes/Meeting )" + std::to_string(i) + R"(.md","op":"create"})");
  }
  platform::Services& sys = bench::services();
  platform::SeededRandom random(1);
  UserDefaults defaults(sys.fs, dir + "/defaults.json");
  RecordingsActivityModel model(
      dir, sys.fs, random, defaults, RecordingsActivityModel::kWatermarkKey, [] { return kNow; },
      [](std::int32_t) { return true; });
  model.refresh(true);
  if (model.snapshot().live.size() != kInflightFiles) {
    state.SkipWithError("not every in-flight status file read");
  }
  if (RunOutcomeReader::read(sys.fs, dir).size() != kRunFiles) {
    state.SkipWithError("not every run file read");
  }
  for (auto _ : state) {
    model.refresh(rereadOutcomes);
    benchmark::DoNotOptimize(model.snapshot());
  }
  state.counters["live"] = static_cast<double>(model.snapshot().live.size());
  state.counters["delivering"] = static_cast<double>(model.snapshot().delivering.size());
  state.counters["runFiles"] = static_cast<double>(kRunFiles);
  std::filesystem::remove_all(dir);
}

void BM_ActivityRefresh(benchmark::State& state) { activityRefresh(state, true); }
void BM_ActivityRefreshPolling(benchmark::State& state) { activityRefresh(state, false); }

BENCHMARK(BM_RecordBarTickRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordBarTickProcessing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActivityRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivityRefreshPolling)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  // The models live on the thread of the application object, as in the app.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
