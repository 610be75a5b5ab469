// Reading a 1 MB and a 16 MB note through the warm klovi-notes-helper: the
// request, the store read, the flattened reply, its Base64 frame over the
// pipe and the application's decoding. Frames this large must cost in
// proportion to their bytes (the frame reader never rescans what it has
// searched): after the benchmarks, main times both sizes in the same run,
// interleaved, and prints the ratio (goal: under 24 for sixteen times the
// bytes), in wall time and in CPU time (this process's and the helper's);
// the goal is held to the CPU ratio, since on a loaded machine the longer
// transfer is preempted, and its two ends woken, far more often.
//
// Last, how soon a serving helper ends once its parent is killed (SIGKILL,
// so the parent cannot end it itself): the median of 20 (goal: under 1.1 s;
// the helper looks at its parent once a second).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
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
#include "klovi/testing/child_process.h"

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
    auto user =
        platform::NotesStore::open(store, clock, clock.monotonicNow() + std::chrono::seconds(30));
    // A new store has not asked for access yet; the bench plays the user
    // who said yes.
    (void)user.value()->askConsent().value();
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

// CPU seconds used so far by this process and by the helper.
double cpuSeconds() {
  auto seconds = [](clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  double total = seconds(CLOCK_PROCESS_CPUTIME_ID);
  clockid_t helper;
  if (auto pid = bench().executor->helperPid(); pid && clock_getcpuclockid(*pid, &helper) == 0) {
    total += seconds(helper);
  }
  return total;
}

// Seconds from killing a helper's parent to the helper's end. The parent is
// a shell that starts the helper with its own input and output (a
// background command's input would otherwise be /dev/null) and waits. The
// helper is seen serving (it answers a request) before the kill, and is
// handed to this process, a subreaper, when its parent dies.
double exitAfterParentKilled() {
  using klovi::testing::ChildProcess;
  ChildProcess parent(
      {"/bin/sh", "-c", "exec 3<&0; \"$0\" <&3 3<&- & echo $!; wait", KLOVI_NOTES_HELPER_BINARY},
      klovi::testing::ChildOptions{
          .env =
              std::vector<std::string>{"HOME=" + bench().dir,
                                       "KLOVI_NOTES_STORE=" + bench().dir + "/notes-store.sqlite"},
          .err = klovi::testing::Stdio::discard()});
  const pid_t helper = static_cast<pid_t>(std::stol(parent.readLine()));
  parent.send("\n");
  (void)parent.readLine();
  const auto start = std::chrono::steady_clock::now();
  parent.kill(SIGKILL);
  (void)parent.wait();
  (void)klovi::testing::waitForExit(helper);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using klovi::app::bench;
  using klovi::app::cpuSeconds;
  using klovi::app::read;
  read(bench().small);
  std::vector<double> small, large, smallCpu, largeCpu;
  auto timed = [](const std::string& id, std::vector<double>& wall, std::vector<double>& cpu) {
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    read(id);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(cpuSeconds() - cpuStart);
  };
  for (int i = 0; i < 15; ++i) {
    timed(bench().small, small, smallCpu);
    timed(bench().large, large, largeCpu);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double s = median(small), l = median(large);
  const double sc = median(smallCpu), lc = median(largeCpu);
  std::printf("read through the helper: 1 MB %.2f ms, 16 MB %.2f ms, ratio %.2f (wall)\n", s * 1e3,
              l * 1e3, l / s);
  std::printf("read through the helper: 1 MB %.2f ms, 16 MB %.2f ms, ratio %.2f (CPU; goal < 24)\n",
              sc * 1e3, lc * 1e3, lc / sc);
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<double> exits;
  for (int i = 0; i < 20; ++i) exits.push_back(klovi::app::exitAfterParentKilled());
  const double exit = median(exits);
  std::printf("helper's end after its parent's SIGKILL: median %.3f s of 20 (goal < 1.1 s)\n",
              exit);
  std::filesystem::remove_all(bench().dir);
  return lc / sc < 24 && exit < 1.1 ? 0 : 1;
}
