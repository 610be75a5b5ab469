// Loading the quick-notes inbox: 50,000 notes in 24 month files with an
// index of 100,000 events (each capture, plus a promote or delivery-pending
// event for it), against the floor of any load: reading the same 25 files
// and splitting them into lines. After the benchmark, main times both in
// the same run, in interleaved rounds, and prints their medians and the
// ratio of the medians (goal: under 3).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/platform/file_util.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "klovi/voice/quick_notes/quick_notes_inbox.h"

namespace klovi::voice {
namespace {

constexpr int kNotes = 50'000;
constexpr int kMonths = 24;
constexpr int kRounds = 11;

struct Store {
  std::string dir;
  std::vector<std::string> files;  // the month files, then the index
  std::unique_ptr<QuickNoteStore> store;
  std::unique_ptr<QuickNotesInbox> inbox;
};

Store& store() {
  static Store* made = [] {
    auto* s = new Store;
    s->dir = bench::scratchParent() + "/kqn-" + std::to_string(::getpid());
    std::filesystem::remove_all(s->dir);
    std::filesystem::create_directories(s->dir);
    const platform::TimeZone utc = platform::TimeZone::utc();
    std::vector<std::string> months(kMonths);
    std::vector<std::string> lastDay(kMonths);
    std::string index;
    // From January 2025, each month gets every 24th note, 20 minutes apart.
    for (int i = 0; i < kNotes; ++i) {
      const int month = i % kMonths;
      const int year = 2025 + month / 12;
      const std::string label = fmt::format("{:04d}-{:02d}", year, month % 12 + 1);
      const std::int64_t monthStart =
          std::chrono::duration_cast<std::chrono::seconds>(
              platform::instantFromComponents({year, month % 12 + 1, 1, 0, 0, 0}, utc)
                  .value()
                  .time_since_epoch())
              .count();
      const platform::Instant at(std::chrono::seconds(monthStart + (i / kMonths) * 20 * 60));
      const std::string text = fmt::format("note {} about the quarterly plan and its owners", i);
      std::string& file = months[month];
      if (file.empty()) file = "# Quick notes \u2014 " + label + "\n";
      const std::string day = MonthFile::dayKey(at, utc);
      if (day != lastDay[month]) file += "\n## " + day + "\n\n";
      lastDay[month] = day;
      file += QuickNoteStore::bulletLine(text, at, utc) + "\n";
      const std::string path = s->dir + "/" + label + ".md";
      const std::string ts = platform::formatDate(at, utc, "yyyy-MM-dd'T'HH:mm:ss'Z'").value();
      const std::string id = fmt::format("C{:08d}-0000-4000-8000-000000000000", i);
      index +=
          QuickNoteIndexEvent{id,           ts,           "capture",
                              "app",        path,         static_cast<std::int64_t>(text.size()),
                              std::nullopt, std::nullopt, std::nullopt}
              .encoded() +
          "\n";
      // Short enough that all 100,000 lines lie in the 16 MiB the index
      // is read from.
      QuickNoteIndexEvent other{fmt::format("E{:08d}-0000-4000-8000-000000000000", i),
                                ts,
                                i % 5 == 0 ? "delivery-pending" : "promote",
                                "daily",
                                std::nullopt,
                                std::nullopt,
                                id,
                                std::nullopt,
                                std::nullopt};
      index += other.encoded() + "\n";
    }
    for (int m = 0; m < kMonths; ++m) {
      const std::string path =
          s->dir + "/" + fmt::format("{:04d}-{:02d}", 2025 + m / 12, m % 12 + 1) + ".md";
      std::ofstream(path, std::ios::binary) << months[m];
      s->files.push_back(path);
    }
    s->store = std::make_unique<QuickNoteStore>(s->dir, utc, bench::services().fs,
                                                bench::services().random);
    std::ofstream(s->store->indexPath(), std::ios::binary) << index;
    s->files.push_back(s->store->indexPath());
    s->inbox = std::make_unique<QuickNotesInbox>(
        QuickNotesInbox::Deps{.store = s->store.get(),
                              .fs = &bench::services().fs,
                              .timeZone = utc,
                              .random = &bench::services().random});
    return s;
  }();
  return *made;
}

std::size_t load() {
  const auto sections = store().inbox->load();
  std::size_t rows = 0;
  for (const auto& section : sections) rows += section.items.size();
  return rows;
}

std::size_t readAndSplit() {
  std::size_t lines = 0;
  for (const std::string& path : store().files) {
    const std::string text = platform::readFile(bench::services().fs, path).value();
    std::vector<std::string_view> split;
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
      split.emplace_back(text.data() + at, lf - at);
    }
    lines += split.size();
  }
  return lines;
}

void BM_LoadInbox(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load());
}
BENCHMARK(BM_LoadInbox)->Unit(benchmark::kMillisecond);

// The index half of a load: the journal read and scanned, its events
// handed over one at a time.
void BM_ReadIndex(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        store().store->readIndexEach([&events](const QuickNoteIndexEventView&) { ++events; }));
  }
  benchmark::DoNotOptimize(events);
}
BENCHMARK(BM_ReadIndex)->Unit(benchmark::kMillisecond);

// The same read in runs scanned at once (as a load reads it), by the
// number of runs asked for.
void BM_ReadIndexInParts(benchmark::State& state) {
  const auto parts = static_cast<std::size_t>(state.range(0));
  struct alignas(64) Count {
    std::size_t events = 0;
  };
  std::vector<Count> counts(parts);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store().store->readIndexInParts(
        parts,
        [&counts](std::size_t part, const QuickNoteIndexEventView&) { ++counts[part].events; }));
  }
  benchmark::DoNotOptimize(counts);
}
BENCHMARK(BM_ReadIndexInParts)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The same events gathered as views.
void BM_ReadIndexSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(store().store->readIndexSnapshot());
}
BENCHMARK(BM_ReadIndexSnapshot)->Unit(benchmark::kMillisecond);

// The index as owned events, as callers other than the load read it.
void BM_ReadIndexOwned(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(store().store->readIndex());
}
BENCHMARK(BM_ReadIndexOwned)->Unit(benchmark::kMillisecond);

// The other half: the sections from views already read, month files and
// all.
void BM_BuildSections(benchmark::State& state) {
  const auto index = store().store->readIndexSnapshot();
  const std::string root = store().dir;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QuickNotesReader::buildSections(
        std::span<const QuickNoteIndexEventView>(index.events),
        [&root](const std::string& path) { return MonthFile::readHardened(path, root); },
        platform::TimeZone::utc()));
  }
}
BENCHMARK(BM_BuildSections)->Unit(benchmark::kMillisecond);

void BM_ReadAndSplitLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readAndSplit());
}
BENCHMARK(BM_ReadAndSplitLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::voice

int main(int argc, char** argv) {
  using namespace klovi::voice;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::size_t rows = load();
  std::printf("load average before: %s\n", klovi::bench::loadAverages().c_str());
  // Wall time and the CPU time the process spent on it: the load reads on
  // worker threads, the floor on one, so the two say how much of the
  // machine each took for its figure.
  std::vector<double> loads, floors, loadCpu, floorCpu;
  const auto timed = [](std::vector<double>& wall, std::vector<double>& cpu, auto&& work) {
    const double before = klovi::bench::processCpuSeconds();
    wall.push_back(klovi::bench::medianSeconds(1, work));
    cpu.push_back(klovi::bench::processCpuSeconds() - before);
  };
  for (int i = 0; i < kRounds; ++i) {
    timed(loads, loadCpu, [] { benchmark::DoNotOptimize(load()); });
    timed(floors, floorCpu, [] { benchmark::DoNotOptimize(readAndSplit()); });
  }
  for (auto* samples : {&loads, &floors, &loadCpu, &floorCpu})
    std::sort(samples->begin(), samples->end());
  const double l = loads[kRounds / 2], f = floors[kRounds / 2];
  const double lc = loadCpu[kRounds / 2], fc = floorCpu[kRounds / 2];
  std::printf("inbox load (%zu rows): median %.2f ms wall, %.2f ms CPU\n", rows, l * 1e3, lc * 1e3);
  std::printf("read and split: median %.2f ms wall, %.2f ms CPU\n", f * 1e3, fc * 1e3);
  std::printf("ratio of the medians %.2f (goal: under 3), CPU %.2f, %d interleaved rounds\n", l / f,
              lc / fc, kRounds);
  std::printf("load average after: %s\n", klovi::bench::loadAverages().c_str());
  std::filesystem::remove_all(store().dir);
  benchmark::Shutdown();
  return 0;
}
