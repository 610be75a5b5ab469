// The notes drain's wake-up after one new receipts-ledger line: the fold
// reads only what was appended, so a 64 MiB ledger must cost about what a
// 64 KiB one does. Each run appends one foreign line, calls wake() and waits
// for the sweep it starts (the driver hears the candidates call). After the
// runs the program prints the ratio of the two medians, measured in turn in
// the same process.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench_services.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"

namespace klovi::app {
namespace {

class CountingDriver : public NotesDrainDriver {
 public:
  [[nodiscard]] Result<std::vector<NotesDrainCandidate>> candidates() override {
    std::lock_guard lock(mu_);
    ++sweeps_;
    cv_.notify_all();
    return std::vector<NotesDrainCandidate>{};
  }
  [[nodiscard]] Result<std::optional<NotesDrainCandidate>> chain(const std::string&,
                                                                 const std::string&) override {
    return std::nullopt;
  }
  NotesDrainAttempt attempt(const NotesDrainCandidate&) override { return {}; }
  NotesDrainAttempt attemptAsCreate(const NotesDrainCandidate&) override { return {}; }

  int sweeps() {
    std::lock_guard lock(mu_);
    return sweeps_;
  }
  void waitFor(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sweeps_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int sweeps_ = 0;
};

std::string receiptLine(std::size_t n) {
  return R"({"v":2,"receipt_id":"R-)" + std::to_string(n) +
         R"(","artifact_id":"TRANSCRIPT_PENDING_1700000000_1","profile_id":"notes",)"
         R"("connector":"apple_notes","status":"failed","attempted_at":1700000100,)"
         R"("operation":"create","attempt":1,"fallback":"klovi_app"})"
         "\n";
}

struct Drain {
  std::string dir;
  std::string ledger;
  CountingDriver driver;
  std::unique_ptr<NotesDeliveryService> service;
  std::size_t appended = 0;

  explicit Drain(std::uint64_t ledgerBytes) {
    dir = bench::scratchParent() + "/notes-drain-wake-" + std::to_string(ledgerBytes);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/delivery");
    ledger = dir + "/delivery/receipts.jsonl";
    {
      std::ofstream out(ledger, std::ios::binary);
      std::uint64_t written = 0;
      while (written < ledgerBytes) {
        const auto line = receiptLine(written);
        out << line;
        written += line.size();
      }
    }
    NotesDeliveryService::Options options;
    options.stateDir = dir;
    options.driver = &driver;
    options.gate = NotesAutomationGate(NotesAutomationGate::Operations{
        [](std::string_view) { return 0; }, [](std::string_view) { return 0; },
        [](std::string_view) { return true; }, [](std::string_view) { return true; },
        [](double) {}});
    options.clock = &bench::services().clock;
    options.fs = &bench::services().fs;
    service = std::make_unique<NotesDeliveryService>(std::move(options));
    service->start();
    driver.waitFor(1);
  }
  ~Drain() {
    service.reset();
    std::filesystem::remove_all(dir);
  }

  // One foreign line, one wake, the sweep it starts.
  void wakeOnce() {
    {
      std::ofstream out(ledger, std::ios::app | std::ios::binary);
      out << receiptLine(1'000'000'000 + ++appended);
    }
    const int before = driver.sweeps();
    service->wake();
    driver.waitFor(before + 1);
  }
};

Drain& drain(std::uint64_t bytes) {
  static Drain small(64 * 1024);
  static Drain large(64ull * 1024 * 1024);
  return bytes > 64 * 1024 ? large : small;
}

void BM_WakeAfterOneLine(benchmark::State& state) {
  auto& d = drain(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) d.wakeOnce();
}
BENCHMARK(BM_WakeAfterOneLine)
    ->Arg(64 * 1024)
    ->Arg(64 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Wall time: the fold runs on the drain's own thread. Taken in turn, so a
  // change in the machine's load falls on both alike.
  auto& small = klovi::app::drain(64 * 1024);
  auto& large = klovi::app::drain(64ull * 1024 * 1024);
  std::vector<double> a, b;
  for (int i = 0; i < 201; ++i) {
    a.push_back(klovi::bench::medianSeconds(1, [&] { small.wakeOnce(); }));
    b.push_back(klovi::bench::medianSeconds(1, [&] { large.wakeOnce(); }));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const double smallMedian = a[a.size() / 2];
  const double largeMedian = b[b.size() / 2];
  std::printf("wake after one line: 64 KiB ledger %.1f us, 64 MiB ledger %.1f us, ratio %.2f\n",
              smallMedian * 1e6, largeMedian * 1e6, largeMedian / smallMedian);
  return 0;
}
