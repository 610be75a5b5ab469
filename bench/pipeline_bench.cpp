// The processing pipeline's own cost: lib/transcribe-and-append.sh run on a
// 60-minute two-track recording, end to end (transcription with a speech
// model of the tiny model's real dimensions, a summary from a loopback
// model server, the note delivered into a vault, the ledger line and run
// file), timed as a whole and, in the same run, every engine verb and klovi
// call it makes. Reports the pipeline's own time (everything but those
// programs: bash, the status files, the log, the ledger append) as a
// percentage of the programs' time; the goal is under 2%.
//
// The programs are timed by this binary itself: the resource root it runs
// the pipeline from is a copy whose bin/klovi-engine and bin/klovi are links
// to it, and started under those names it starts the real program, waits
// for it, and adds the time to a file. What that costs (a fork and a wait)
// falls on the programs' side.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_services.h"
#include "generated_meeting.h"
#include "ggml_model.h"
#include "klovi/testing/run_process.h"
#include "llm_server.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRecordingSeconds = 3600;
constexpr const char* kTimesVariable = "KLOVI_BENCH_PROGRAM_TIMES";

// Started as bin/klovi-engine or bin/klovi: runs the real program named by
// KLOVI_BENCH_REAL_<NAME> with the same arguments and streams, and appends
// its wall time in nanoseconds to the times file.
int stopwatch(const std::string& name, char** argv) {
  klovi::platform::Environment& env = klovi::bench::services().env;
  const std::optional<std::string> real =
      env.get(name == "klovi" ? "KLOVI_BENCH_REAL_CLI" : "KLOVI_BENCH_REAL_ENGINE");
  if (!real) return 127;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    argv[0] = const_cast<char*>(real->c_str());
    execv(real->c_str(), argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  if (const std::optional<std::string> times = env.get(kTimesVariable)) {
    std::ofstream(*times, std::ios::app)
        << std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count() << '\n';
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Setup {
  fs::path dir;
  fs::path home;
  fs::path root;
  std::string audio;
  std::vector<std::string> env;
  bool ok = false;
};

Setup& setup(const std::string& self, const klovi::bundle::testing::LlmServer& llm) {
  static Setup s = [&] {
    Setup made;
    made.dir = fs::temp_directory_path() / fmt::format("klovi-pipeline-bench-{}", getpid());
    made.home = made.dir / "home";
    fs::create_directories(made.home / ".config/klovi");
    fs::create_directories(made.dir / "vault/.obsidian");
    // The resource root with the two programs timed.
    made.root = made.dir / "klovi";
    fs::copy(KLOVI_RESOURCE_ROOT, made.root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const char* program : {"klovi-engine", "klovi"}) {
      fs::remove(made.root / "bin" / program);
      fs::create_symlink(self, made.root / "bin" / program);
    }
    const std::string model = (made.home /
                               "Documents/huggingface/models/velmarin/sondrel-coreml/"
                               "openai_whisper-tiny/ggml-model.bin")
                                  .string();
    fs::create_directories(fs::path(model).parent_path());
    klovi::engine::testing::writeGgmlModel(model, klovi::engine::testing::GgmlModelShape{}, true,
                                           true);
    std::ofstream(made.home / ".config/klovi/destinations.json")
        << R"({"defaults":{"meeting":"vault"},"profiles":[{"config":{"vault_path":")"
        << (made.dir / "vault").string()
        << R"("},"connector":"obsidian","display_name":"Vault","profile_id":"vault"}],"v":1})";
    std::ofstream(made.home / ".config/klovi/env") << llm.settings() << "SONDREL_MODEL=tiny\n";
    made.audio = (made.dir / "meeting.m4a").string();
    made.ok = klovi::bench::makeMeeting(made.dir, made.audio, kRecordingSeconds);
    made.env = {"HOME=" + made.home.string(),
                "PATH=/usr/bin:/bin",
                "LANG=C.UTF-8",
                "TMPDIR=" + made.dir.string(),
                std::string(kTimesVariable) + "=" + (made.dir / "times").string(),
                "KLOVI_BENCH_REAL_ENGINE=" KLOVI_ENGINE_BINARY,
                "KLOVI_BENCH_REAL_CLI=" KLOVI_CLI_BINARY};
    return made;
  }();
  return s;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string self;

void BM_PipelineOwnTimeAgainstItsPrograms(benchmark::State& state) {
  klovi::bundle::testing::LlmServer llm(
      klovi::bundle::testing::LlmServer::Options::grounding("", ""));
  Setup& s = setup(self, llm);
  if (!s.ok) {
    state.SkipWithError("the recording could not be made");
    return;
  }
  double total = 0, programs = 0;
  int runs = 0;
  for (auto _ : state) {
    // Each run transcribes afresh under a marker of its own.
    state.PauseTiming();
    fs::remove(s.audio + ".transcript.json");
    fs::remove(s.dir / "times");
    const std::string marker = fmt::format("TRANSCRIPT_PENDING_1765965600_{}", ++runs);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    klovi::testing::ProcessResult result = klovi::testing::runProcess(
        {(s.root / "lib/transcribe-and-append.sh").string(), s.audio, "", marker}, "", s.env);
    const double wall = seconds(std::chrono::steady_clock::now() - start);
    if (result.status != 0) {
      state.SkipWithError(("the pipeline failed: " + result.out + result.err).c_str());
      return;
    }
    std::ifstream times(s.dir / "times");
    double spent = 0;
    for (long long ns; times >> ns;) spent += static_cast<double>(ns) / 1e9;
    total += wall;
    programs += spent;
  }
  state.counters["pipeline_s"] = total / runs;
  state.counters["programs_s"] = programs / runs;
  state.counters["own_s"] = (total - programs) / runs;
  state.counters["own_pct"] = 100 * (total - programs) / programs;
}

BENCHMARK(BM_PipelineOwnTimeAgainstItsPrograms)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string name = fs::path(argv[0]).filename().string();
  if (name == "klovi-engine" || name == "klovi") {
    klovi::bench::skipRunReport();
    return stopwatch(name, argv);
  }
  self = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fs::temp_directory_path() / fmt::format("klovi-pipeline-bench-{}", getpid()),
                 ignored);
  return 0;
}
