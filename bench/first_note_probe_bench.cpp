// The first-note step's probe over a runs folder of 5,000 run records (all
// started after the step, every one read and decoded), beside the bare cost
// of listing the folder and reading every file. Target: the probe within
// 1.5 times the bare pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_services.h"
#include "klovi/app/onboarding/first_note_step.h"
#include "klovi/library/state_file.h"

namespace klovi::app {
namespace {

constexpr int kRuns = 5000;
constexpr std::int64_t kEntry = 1'700'000'000;

std::string runsFolder() {
  static const std::string dir = [] {
    const std::string root =
        bench::scratchParent() + "/klovi-first-note-" + std::to_string(::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/runs");
    for (int i = 0; i < kRuns; ++i) {
      const std::string marker = "MEETING_" + std::to_string(kEntry + i) + "_1";
      std::ofstream(root + "/runs/" + marker + ".json")
          << R"({"finished_at":)" << kEntry + i + 60 << R"(,"marker":")" << marker
          << R"(","started_at":)" << kEntry + i << R"(,"status":")"
          << (i % 7 == 0 ? "failed" : "ok") << R"(","target":"/notes/)" << marker << R"(.md"})";
    }
    return root;
  }();
  return dir;
}

void BM_FirstNoteProbe(benchmark::State& state) {
  const std::string root = runsFolder();
  platform::Services& sys = bench::services();
  FirstNoteStep step(AppEnvironment(root, root, root), platform::fromUnixSeconds(kEntry), sys.fs,
                     sys.env, bench::refusals());
  for (auto _ : state) benchmark::DoNotOptimize(step.probe());
}

void BM_ListAndReadBare(benchmark::State& state) {
  const std::string runs = runsFolder() + "/runs";
  platform::FileSystem& fs = bench::services().fs;
  for (auto _ : state) {
    std::size_t bytes = 0;
    const auto entries = fs.listDirectory(runs);
    if (!entries) state.SkipWithError("the runs folder cannot be listed");
    for (const platform::DirEntry& entry : entries.value_or(std::vector<platform::DirEntry>{})) {
      if (auto text = library::StateFile::readSmall(fs, runs + "/" + entry.name)) {
        bytes += text->size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_FirstNoteProbe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAndReadBare)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::app

BENCHMARK_MAIN();
