// A quick note's transcription through a warmed job server
// (`klovi-engine transcribe --serve`, model already loaded) next to a cold
// one-shot `klovi-engine transcribe` of the same clip, in the same run.
// Both time the whole round trip a client sees: the warm one from writing
// the request line to reading its result line, the cold one from starting
// the process to its exit. Reports both latencies and how many times faster
// the warm job is (the job server exists to make this at least 3x), in wall
// time and in CPU time (the latter is steadier on a shared machine).
//
// The 5-second clip is espeak-ng speech padded with silence; the model is
// generated with the tiny model's real dimensions (blank weights, so its
// words mean nothing, but loading and every layer run for real; the decoder
// ends each window at once). The speech engine uses every core, so on a
// busy machine both figures grow with the load; compare them only within
// one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "ggml_model.h"
#include "klovi/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using klovi::engine::testing::runProgram;

constexpr double kClipSeconds = 5;

struct Setup {
  fs::path home;
  std::string clip;
  std::vector<std::string> env;      // the job server's
  std::vector<std::string> coldEnv;  // the one-shot's: a home of its own
};

Setup& setup() {
  static Setup s = [] {
    Setup made;
    made.home = fs::temp_directory_path() / fmt::format("klovi-serve-bench-{}", getpid());
    fs::create_directories(made.home);
    const std::string speech = (made.home / "speech.wav").string();
    made.clip = (made.home / "clip.m4a").string();
    const std::string padded = (made.home / "clip.wav").string();
    const bool ok =
        runProgram({"espeak-ng", "-w", speech, "Remind me to send the budget to Anna."}) == 0 &&
        runProgram({"sox", speech, "-r", "16000", "-c", "1", padded, "pad", "0", "5", "trim", "0",
                    fmt::format("{}", kClipSeconds)}) == 0 &&
        runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", padded, "-c:a", "aac",
                    made.clip}) == 0;
    if (!ok) {
      std::fprintf(stderr, "serve_bench: cannot make the clip (espeak-ng, sox, ffmpeg)\n");
      std::exit(1);
    }
    const fs::path folder = made.home / "Documents/huggingface/models/velmarin/sondrel-coreml" /
                            "openai_whisper-tiny";
    fs::create_directories(folder);
    klovi::engine::testing::writeGgmlModel((folder / "ggml-model.bin").string(),
                                           klovi::engine::testing::GgmlModelShape{}, true, true);
    // The one-shot runs between the server's jobs; with the same model-load
    // lock file it would end the idle server (lock-contended). Its own home
    // gets its own lock file and the same model file, hard-linked.
    const fs::path coldHome = made.home / "cold";
    const fs::path coldFolder = coldHome / fs::relative(folder, made.home);
    fs::create_directories(coldFolder);
    fs::create_hard_link(folder / "ggml-model.bin", coldFolder / "ggml-model.bin");
    made.env = {"HOME=" + made.home.string(), "PATH=/usr/bin:/bin", "SONDREL_MODEL=tiny",
                "LANGUAGE=en"};
    made.coldEnv = made.env;
    made.coldEnv[0] = "HOME=" + coldHome.string();
    return made;
  }();
  return s;
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A job server child with its input and output on pipes.
class Server {
 public:
  explicit Server(const Setup& s) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "transcribe", "--serve", "--max-jobs",
                                     "10000"};
    auto args = pointers(argv);
    auto envp = pointers(s.env);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }
  ~Server() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) klovi::testing::waitForExit(pid_);
    if (output_ != nullptr) fclose(output_);
  }
  // The next line of the server's output; "" at its end.
  std::string line() {
    std::string text;
    int c;
    while (output_ != nullptr && (c = fgetc(output_)) != EOF && c != '\n') {
      text.push_back(static_cast<char>(c));
    }
    return text;
  }
  pid_t pid() const { return pid_; }
  bool send(const std::string& request) {
    return ::write(input_, request.data(), request.size()) ==
           static_cast<ssize_t>(request.size());
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

double warmSeconds = 0;
double coldSeconds = 0;
double warmCpuSeconds = 0;
double coldCpuSeconds = 0;
std::string lastResult;

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds (user and system) of a running process, from /proc/<pid>/stat.
double processCpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of the waited-for children of this process so far.
double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One warm job and one cold one-shot per iteration, one after the other, so
// that both meet the same load on a shared machine.
void BM_WarmJobVersusColdOneShot(benchmark::State& state) {
  Setup& s = setup();
  Server server(s);
  if (server.line().find("\"serving\"") == std::string::npos) {
    state.SkipWithError("the job server did not start");
    return;
  }
  const std::string request = s.clip + "\t" + (s.home / "warm.json").string() + "\n";
  // The first job pays for whatever the model sets up on first use.
  server.send(request);
  lastResult = server.line();
  std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "transcribe", s.clip,
                                   (s.home / "cold.json").string()};
  auto args = pointers(argv);
  auto envp = pointers(s.coldEnv);
  for (auto _ : state) {
    const double serverCpu = processCpuSeconds(server.pid());
    auto start = std::chrono::steady_clock::now();
    server.send(request);
    lastResult = server.line();
    warmSeconds += since(start);
    warmCpuSeconds += processCpuSeconds(server.pid()) - serverCpu;
    if (lastResult.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(lastResult.c_str());
      return;
    }

    const double childrenCpu = childrenCpuSeconds();
    start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    const int status = rc == 0 ? klovi::testing::waitForExit(pid) : -1;
    coldSeconds += since(start);
    coldCpuSeconds += childrenCpuSeconds() - childrenCpu;
    if (status != 0) {
      state.SkipWithError("the one-shot transcription failed");
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  warmSeconds /= n;
  coldSeconds /= n;
  warmCpuSeconds /= n;
  coldCpuSeconds /= n;
  state.counters["warm_ms"] = warmSeconds * 1000;
  state.counters["cold_ms"] = coldSeconds * 1000;
  state.counters["ratio"] = coldSeconds / warmSeconds;
}

BENCHMARK(BM_WarmJobVersusColdOneShot)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (warmSeconds > 0 && coldSeconds > 0) {
    std::printf(
        "clip %.0f s | wall: warm job %.0f ms, cold one-shot %.0f ms, warm %.1fx faster | CPU: "
        "warm %.2f s, cold %.2f s, %.1fx | goal >= 3x | last result %s\n",
        kClipSeconds, warmSeconds * 1000, coldSeconds * 1000, coldSeconds / warmSeconds,
        warmCpuSeconds, coldCpuSeconds, coldCpuSeconds / warmCpuSeconds, lastResult.c_str());
  }
  std::error_code ec;
  fs::remove_all(setup().home, ec);
  return 0;
}
