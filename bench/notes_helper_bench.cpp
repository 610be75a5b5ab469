// Reading a 1 MB and a 16 MB note through the warm klovi-notes-helper: the
// request, the store read, the flattened reply, its Base64 frame over the
// pipe and the application's decoding. Frames this large must cost in
// proportion to their bytes (the frame reader never rescans what it has
// searched): after the benchmarks, main times both sizes in the same run,
// interleaved, and prints the ratio (goal: under 24 for sixteen times the
// bytes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench_services.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/notes_store.h"

namespace klovi::app {
namespace {

struct Bench {
  std::string dir;
  std::unique_ptr<platform::FixedEnvironment> env;
  std::shared_ptr<NotesHelperExecutor> executor;
  std::unique_ptr<AppleEventsNotesAutomation> notes;
  std::string small;
  std::string large;
};

std::string body(size_t bytes) {
  std::string out = "<div><b>Weekly</b></div>";
  const std::string line =
      "<div>Me: a line of the transcript with &lt;angle&gt; text, \"quotes\", a/slash and "
      "\xE2\x9D\xA4\xEF\xB8\x8F</div>\n";
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  return out;
}

Bench& bench() {
  static Bench* made = [] {
    auto* b = new Bench;
    b->dir = bench::scratchParent() + "/klovi-notes-helper-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(b->dir);
    const std::string store = b->dir + "/notes-store.sqlite";
    b->env = std::make_unique<platform::FixedEnvironment>(
        std::map<std::string, std::string>{{"HOME", b->dir}, {"KLOVI_NOTES_STORE", store}});
    auto& clock = bench::services().clock;
    auto user = platform::NotesStore::open(store, clock, clock.monotonicNow() + std::chrono::seconds(30));
    const auto folder = user.value()->folders(user.value()->accounts()->front().id)->front();
    b->small = user.value()->createNote(folder.id, body(1 << 20))->id;
    b->large = user.value()->createNote(folder.id, body(16 << 20))->id;
    b->executor = std::make_shared<NotesHelperExecutor>(
        AppleNotesConnectorDeadline::seconds,
        [] { return std::optional<std::string>(KLOVI_NOTES_HELPER_BINARY); }, *b->env, clock);
    b->notes = std::make_unique<AppleEventsNotesAutomation>(b->executor);
    return b;
  }();
  return *made;
}

// Notes requests are refused on the first thread: each read runs on one of
// its own.
void read(const std::string& id) {
  std::thread([&id] {
    auto note = bench().notes->note(id);
    if (!note) std::fprintf(stderr, "read failed: %s\n", note.error().message.c_str());
    benchmark::DoNotOptimize(note);
  }).join();
}

void BM_ReadNote(benchmark::State& state) {
  const std::string& id = state.range(0) == 1 ? bench().small : bench().large;
  read(id);  // warm: the helper is started and the store opened
  for (auto _ : state) read(id);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}
BENCHMARK(BM_ReadNote)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using klovi::app::bench;
  using klovi::app::read;
  read(bench().small);
  std::vector<double> small;
  std::vector<double> large;
  for (int i = 0; i < 9; ++i) {
    small.push_back(klovi::bench::medianSeconds(3, [] { read(bench().small); }));
    large.push_back(klovi::bench::medianSeconds(1, [] { read(bench().large); }));
  }
  std::sort(small.begin(), small.end());
  std::sort(large.begin(), large.end());
  const double s = small[small.size() / 2];
  const double l = large[large.size() / 2];
  std::printf("read through the helper: 1 MB %.2f ms, 16 MB %.2f ms, ratio %.2f (goal < 24)\n",
              s * 1e3, l * 1e3, l / s);
  std::filesystem::remove_all(bench().dir);
  return l / s < 24 ? 0 : 1;
}
