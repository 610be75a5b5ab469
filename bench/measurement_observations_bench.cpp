// The usage measurement's reading of the ledgers: a 1 GiB usage ledger
// against a 1 MiB one whose last mebibyte is the same. Only the tail is
// read, so the cost must not grow with the file. The large ledger is sparse
// up to its last mebibyte (the reading never looks there), so the benchmark
// needs no gigabyte of disk. After the benchmark, main times both in the same
// run, in interleaved rounds, and prints their medians and the ratio of the
// medians (goal: within 1.5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/app/routes/measurement_observations.h"

namespace klovi::app {
namespace {

constexpr std::uintmax_t kLarge = 1ull << 30;
constexpr int kRounds = 21;

struct Ledgers {
  std::string dir;
  MeasurementObservations::Sources small;
  MeasurementObservations::Sources large;
};

// About 1 MiB of recording runs, each a whole usage line.
std::string tailLines() {
  std::string lines;
  for (long long ts = 1'736'000'000; lines.size() < MeasurementObservations::defaultTailBytes;
       ts += 60) {
    lines += "{\"ts\":" + std::to_string(ts) +
             ",\"dur_sec\":61.5,\"words\":120,\"words_me\":70,\"words_others\":50,"
             "\"talk_sec_me\":30.0,\"talk_sec_others\":25.5,\"segments\":9,"
             "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\"ok\",\"marker\":"
             "\"TRANSCRIPT_PENDING_" +
             std::to_string(ts) + "_1\"}\n";
  }
  return lines;
}

Ledgers& ledgers() {
  static Ledgers* made = [] {
    auto* l = new Ledgers;
    l->dir = bench::scratchParent() + "/klovi-observations-bench-" + std::to_string(::getpid());
    std::filesystem::remove_all(l->dir);
    std::filesystem::create_directories(l->dir);
    const std::string lines = tailLines();
    l->small = {l->dir + "/small.jsonl", l->dir + "/no-index"};
    l->large = {l->dir + "/large.jsonl", l->dir + "/no-index"};
    std::ofstream(l->small.usageLedgerPath, std::ios::binary) << lines;
    {
      std::ofstream large(l->large.usageLedgerPath, std::ios::binary);
      large << "\n";
    }
    std::filesystem::resize_file(l->large.usageLedgerPath, kLarge - lines.size());
    std::ofstream(l->large.usageLedgerPath, std::ios::binary | std::ios::app) << lines;
    return l;
  }();
  return *made;
}

const platform::Instant kNow = platform::Instant(std::chrono::seconds(1'800'000'000));

void read(const MeasurementObservations::Sources& sources) {
  auto reading = MeasurementObservations::read(bench::services().fs, sources, true, kNow);
  benchmark::DoNotOptimize(reading);
}

void BM_SmallLedger(benchmark::State& state) {
  for (auto _ : state) read(ledgers().small);
}
BENCHMARK(BM_SmallLedger)->Unit(benchmark::kMillisecond);

void BM_LargeLedger(benchmark::State& state) {
  for (auto _ : state) read(ledgers().large);
}
BENCHMARK(BM_LargeLedger)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  using namespace klovi::app;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto& l = ledgers();
  std::vector<double> small, large;
  for (int i = 0; i < kRounds; ++i) {
    small.push_back(klovi::bench::medianSeconds(1, [&] { read(l.small); }));
    large.push_back(klovi::bench::medianSeconds(1, [&] { read(l.large); }));
  }
  std::sort(small.begin(), small.end());
  std::sort(large.begin(), large.end());
  const double s = small[kRounds / 2], g = large[kRounds / 2];
  std::printf("1 MiB ledger: median %.2f ms\n1 GiB ledger: median %.2f ms\n", s * 1e3, g * 1e3);
  std::printf("ratio of the medians %.2f (goal: within 1.5), %d interleaved rounds\n", g / s,
              kRounds);
  std::filesystem::remove_all(l.dir);
  benchmark::Shutdown();
  return 0;
}
