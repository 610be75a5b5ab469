// A quick note's transcription through a warmed job server
// (`klovi-engine transcribe --serve`, model already loaded) next to a cold
// one-shot `klovi-engine transcribe` of the same clip, in the same run.
// Both time the whole round trip a client sees: the warm one from writing
// the request line to reading its result line, the cold one from starting
// the process to its exit. The two alternate, round after round, so both
// meet the same load on a shared machine; reports each one's median and
// spread and how many times faster the warm job is (the job server exists
// to make this at least 3x), in wall time and in CPU time (the latter is
// steadier on a shared machine).
//
// The 5-second clip is espeak-ng speech padded with silence; the model is
// generated with the tiny model's real dimensions and random F16 weights
// (whisper_bench_model.h: its words mean nothing, but loading and every
// layer run for real; the decoder ends each window at once).
//
// The machine's /proc/loadavg is printed beside every round and the summary:
// on a shared machine only ratios from one run compare, and the load says
// how far the absolute figures are from a quiet machine's.
//
// Knobs: KLOVI_BENCH_ROUNDS (default 7); KLOVI_BENCH_ENGINE, another
// klovi-engine to time in place of the one built beside this benchmark.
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
#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/testing/child_process.h"
#include "spoken_clip.h"
#include "whisper_bench_model.h"

namespace {

namespace fs = std::filesystem;
using klovi::bench::childrenCpuSeconds;
using klovi::bench::processCpuSeconds;
using klovi::engine::testing::runProgram;

constexpr double kClipSeconds = 5;  // the length makeSpokenClip gives

// The klovi-engine timed: KLOVI_BENCH_ENGINE, else the one built here.
std::string engineBinary() {
  return klovi::bench::services().env.get("KLOVI_BENCH_ENGINE").value_or(KLOVI_ENGINE_BINARY);
}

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
    made.clip = (made.home / "clip.m4a").string();
    if (!klovi::bench::makeSpokenClip(made.clip)) {
      std::fprintf(stderr, "serve_bench: cannot make the clip (espeak-ng, sox, ffmpeg)\n");
      std::exit(1);
    }
    const fs::path folder =
        made.home / "Documents/huggingface/models/velmarin/sondrel-coreml" / "openai_whisper-tiny";
    fs::create_directories(folder);
    const std::string model =
        std::string(KLOVI_BENCH_MODEL_DIR) + "/whisper-tiny-f16-endsAtOnce.bin";
    if (!klovi::bench::writeWhisperBenchModel(model, {})) {
      std::fprintf(stderr, "serve_bench: cannot write %s\n", model.c_str());
      std::exit(1);
    }
    fs::create_hard_link(model, folder / "ggml-model.bin");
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
    std::vector<std::string> argv = {engineBinary(), "transcribe", "--serve", "--max-jobs",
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
    return ::write(input_, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// The first four fields of /proc/loadavg ("1.20 0.80 0.50 3/412": the
// load averages and the tasks runnable now over all), "" when unreadable.
std::string loadText() {
  std::ifstream in("/proc/loadavg");
  std::string fields[4], text;
  for (auto& field : fields) {
    if (!(in >> field)) return text;
    text += (text.empty() ? "" : " ") + field;
  }
  return text;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One warm job and one cold one-shot per round, one after the other, so
// that both meet the same load on a shared machine.
int measure(int rounds) {
  Setup& s = setup();
  Server server(s);
  if (server.line().find("\"serving\"") == std::string::npos) {
    std::fprintf(stderr, "serve_bench: the job server did not start\n");
    return 1;
  }
  const std::string request = s.clip + "\t" + (s.home / "warm.json").string() + "\n";
  // The first job pays for whatever the model sets up on first use; it is
  // timed on its own and left out of the rounds.
  const auto firstStart = std::chrono::steady_clock::now();
  server.send(request);
  std::string lastResult = server.line();
  const double firstJob = since(firstStart);
  const std::vector<std::string> argv = {engineBinary(), "transcribe", s.clip,
                                         (s.home / "cold.json").string()};
  std::vector<double> warm, cold, warmCpu, coldCpu;
  const std::string loadBefore = loadText();
  for (int round = 0; round < rounds; ++round) {
    const double serverCpu = processCpuSeconds(server.pid());
    auto start = std::chrono::steady_clock::now();
    server.send(request);
    lastResult = server.line();
    warm.push_back(since(start));
    warmCpu.push_back(processCpuSeconds(server.pid()) - serverCpu);
    if (lastResult.find("\"ok\":true") == std::string::npos) {
      std::fprintf(stderr, "serve_bench: the warm job failed: %s\n", lastResult.c_str());
      return 1;
    }
    const double childrenCpu = childrenCpuSeconds();
    const double seconds = klovi::bench::timeChildren({argv}, s.coldEnv);
    if (seconds < 0) {
      std::fprintf(stderr, "serve_bench: the one-shot transcription failed\n");
      return 1;
    }
    cold.push_back(seconds);
    coldCpu.push_back(childrenCpuSeconds() - childrenCpu);
    std::fprintf(stderr, "  round %d: warm %.0f ms, cold %.0f ms | load %s\n", round + 1,
                 warm.back() * 1000, cold.back() * 1000, loadText().c_str());
  }
  const auto w = klovi::bench::figuresOf(warm), c = klovi::bench::figuresOf(cold);
  const auto wc = klovi::bench::figuresOf(warmCpu), cc = klovi::bench::figuresOf(coldCpu);
  std::printf(
      "%s, clip %.0f s, %d rounds | wall: warm job %s, cold one-shot %s, warm %.2fx faster | "
      "CPU: warm %.2f s, cold %.2f s, %.2fx | goal >= 3x | first job after start %.0f ms | "
      "load before %s, after %s\nlast result %s\n",
      engineBinary().c_str(), kClipSeconds, rounds, w.text(true).c_str(), c.text(true).c_str(),
      c.median / w.median, wc.median, cc.median, cc.median / wc.median, firstJob * 1000,
      loadBefore.c_str(), loadText().c_str(), lastResult.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "serve_bench takes no arguments; its knobs are KLOVI_BENCH_*\n");
    return 2;
  }
  (void)argv;
  std::signal(SIGPIPE, SIG_IGN);
  const int status =
      measure(static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 7)));
  std::error_code ec;
  fs::remove_all(setup().home, ec);
  return status;
}
