// The outbox badge's read of a 200-entry outbox: from one new line in the
// receipts journal to the published count (the journal watch fires, the
// count model runs `klovi deliveries list --failed --json` on its worker
// thread, parses and checks the listing and hands the number back to the
// event loop). Its floor is the delivery program's own run of the same
// listing, started bare and waited for. After the benchmark, main times both
// in the same run, in interleaved rounds, and prints their medians, their
// spread (fastest and slowest round) and the ratio of the medians (goal:
// within 1.3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/app/delivery/outbox_count_model.h"
#include "klovi/testing/run_process.h"

namespace klovi::app {
namespace {

constexpr int kEntries = 200;
constexpr int kRounds = 21;

struct Outbox {
  std::string dir;
  AppEnvironment env{"", "", ""};
  std::vector<std::string> cliEnv;
  std::string journal;
  std::string lastLine;  // a failed line, appended again (new id) for each change
  int appended = 0;
  std::unique_ptr<OutboxCountModel> counts;
};

void write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

klovi::testing::ProcessResult cli(Outbox& o, std::vector<std::string> args,
                                  const std::string& input = "") {
  args.insert(args.begin(), KLOVI_CLI_BINARY);
  return klovi::testing::runProcess(args, input, o.cliEnv);
}

// A state folder owing 200 notes, each an Apple Notes delivery the program
// handed to the application, and the badge's count model over it.
Outbox& outbox() {
  static Outbox* made = [] {
    auto* o = new Outbox;
    o->dir = bench::scratchParent() + "/klovi-outbox-badge-bench-" + std::to_string(::getpid());
    std::filesystem::remove_all(o->dir);
    const std::string root = o->dir + "/share/klovi";
    const std::string state = o->dir + "/state";
    const std::string home = o->dir + "/home";
    const std::string destinations = o->dir + "/destinations.json";
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(state);
    std::filesystem::create_symlink(KLOVI_CLI_BINARY, root + "/bin/klovi");
    write(destinations, R"({"v":1,"profiles":[{"profile_id":"apple","connector":"apple_notes",)"
                        R"("config":{"account_name":"iCloud","folder_name":"Meetings"}}],)"
                        R"("defaults":{"meeting":"apple"}})");
    write(home + "/.config/klovi/env", "KLOVI_DESTINATIONS_FILE=" + destinations + "\n");
    o->env = AppEnvironment(root, state, home);
    o->cliEnv = {"HOME=" + home, "KLOVI_STATE_DIR=" + state,
                 "KLOVI_DESTINATIONS_FILE=" + destinations, "PATH=/usr/bin:/bin"};
    for (int i = 0; i < kEntries; ++i) {
      const std::string id = "M" + std::to_string(i);
      (void)cli(*o,
                {"artifact", "create", "--id=" + id, "--kind=meeting", "--markdown", "-",
                 "--title=Standup", "--id-only"},
                "# Standup\n");
      (void)cli(*o, {"deliver", id, "--porcelain"});
    }
    o->journal = state + "/delivery/receipts.jsonl";
    std::ifstream in(o->journal);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"failed\"") != std::string::npos) o->lastLine = line;
    }
    platform::Services& sys = bench::services();
    o->counts = OutboxCountModel::live(o->env, sys.fs, sys.env, sys.clock, bench::refusals());
    return o;
  }();
  return *made;
}

// Runs the event loop until the count model has published `reads` counts.
void awaitReads(OutboxCountModel& counts, int& seen, int reads) {
  QEventLoop loop;
  const auto connection = QObject::connect(&counts, &OutboxCountModel::countRead, &loop, [&] {
    if (++seen >= reads) loop.quit();
  });
  if (seen < reads) loop.exec();
  QObject::disconnect(connection);
}

// One journal change read to the published count. The line is a failed
// attempt of an owed chain under a new receipt id: the count stays 200.
void badgeRead(Outbox& o, int& seen) {
  std::string line = o.lastLine;
  const std::string id = "\"receipt_id\":\"";
  const auto at = line.find(id);
  const auto end = line.find('"', at + id.size());
  line.replace(at + id.size(), end - at - id.size(), "BENCH-" + std::to_string(++o.appended));
  const int target = seen + 1;
  std::ofstream(o.journal, std::ios::app | std::ios::binary) << line << "\n";
  awaitReads(*o.counts, seen, target);
}

void bareListing(Outbox& o) {
  const auto run = cli(o, {"deliveries", "list", "--failed", "--json"});
  benchmark::DoNotOptimize(run);
}

int seenReads = 0;

void startBadge(Outbox& o) {
  static bool started = false;
  if (started) return;
  started = true;
  o.counts->start();
  awaitReads(*o.counts, seenReads, 1);
}

void BM_BadgeRead(benchmark::State& state) {
  Outbox& o = outbox();
  startBadge(o);
  if (o.counts->count() != kEntries) state.SkipWithError("the outbox does not owe 200 notes");
  for (auto _ : state) badgeRead(o, seenReads);
  state.counters["entries"] = o.counts->count();
}
BENCHMARK(BM_BadgeRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListing(benchmark::State& state) {
  Outbox& o = outbox();
  for (auto _ : state) bareListing(o);
}
BENCHMARK(BM_BareListing)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  // The count model lives on the thread of the application object, as in
  // the application.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  using namespace klovi::app;
  Outbox& o = outbox();
  startBadge(o);
  std::vector<double> badge, bare;
  for (int i = 0; i < kRounds; ++i) {
    badge.push_back(seconds([&] { badgeRead(o, seenReads); }));
    bare.push_back(seconds([&] { bareListing(o); }));
  }
  std::sort(badge.begin(), badge.end());
  std::sort(bare.begin(), bare.end());
  const double b = badge[badge.size() / 2], c = bare[bare.size() / 2];
  std::printf("badge read of %d owed notes: median %.2f ms (%.2f to %.2f ms)\n", o.counts->count(),
              b * 1e3, badge.front() * 1e3, badge.back() * 1e3);
  std::printf("klovi deliveries list --failed --json, bare: median %.2f ms (%.2f to %.2f ms)\n",
              c * 1e3, bare.front() * 1e3, bare.back() * 1e3);
  std::printf("ratio of the medians %.2f (goal: within 1.3), %d interleaved rounds\n", b / c,
              kRounds);
  o.counts.reset();
  std::filesystem::remove_all(o.dir);
  return 0;
}
