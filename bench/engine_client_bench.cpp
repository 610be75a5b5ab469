// The application's two ways of transcribing a quick note, in one run on one
// clip: 50 jobs through a warm job-server session (EngineServeSession, the
// model loaded once) against 50 one-shot EngineClient::transcribeAudio calls
// (a new engine each, loading the model each time). Prints both totals, how
// many times faster the warm session is, and for the warm jobs how the round
// trip the application sees (submit to outcome) compares with the engine's
// own reported duration of the job. Also prints the engines' CPU time for
// each kind (steadier than wall time on a shared machine).
//
// The model is generated with the tiny model's real dimensions (blank
// weights: its words mean nothing, but loading and every layer run for
// real); the clip is 5 seconds of espeak-ng speech. The speech engine uses
// every core, so the figures grow with the machine's load: compare them only
// within one run. KLOVI_BENCH_JOBS changes the number of jobs of each kind.
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio_fixtures.h"
#include "bench_services.h"
#include "ggml_model.h"
#include "klovi/app/engine_client.h"
#include "klovi/app/engine_serve_session.h"

namespace {

namespace fs = std::filesystem;
using klovi::app::EngineClient;
using klovi::app::EngineServeSession;
using klovi::engine::testing::runProgram;

// CPU time of this process's reaped children so far.
double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double secondsSince(klovi::platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(clock.monotonicNow() - start).count();
}

}  // namespace

int main() {
  klovi::platform::Services& sys = klovi::bench::services();
  const int jobs = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_JOBS", 50));
  const fs::path home =
      fs::path(klovi::bench::scratchParent()) / ("klovi-engine-client-bench-" + sys.random.uuid());
  fs::create_directories(home);
  const std::string speech = (home / "speech.wav").string();
  const std::string padded = (home / "clip.wav").string();
  const std::string clip = (home / "clip.m4a").string();
  if (runProgram({"espeak-ng", "-w", speech, "Remind me to send the budget to Anna."}) != 0 ||
      runProgram({"sox", speech, "-r", "16000", "-c", "1", padded, "pad", "0", "5", "trim", "0",
                  "5"}) != 0 ||
      runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", padded, "-c:a", "aac", clip}) !=
          0) {
    std::fprintf(stderr, "engine_client_bench: cannot make the clip (espeak-ng, sox, ffmpeg)\n");
    return 1;
  }
  const fs::path model = home / "Documents/huggingface/models/velmarin/sondrel-coreml" /
                         "openai_whisper-tiny/ggml-model.bin";
  fs::create_directories(model.parent_path());
  klovi::engine::testing::writeGgmlModel(model.string(), klovi::engine::testing::GgmlModelShape{},
                                         true, true);
  const klovi::app::EngineEnv env = {{"HOME", home.string()},
                                     {"SONDREL_MODEL", "tiny"},
                                     {"LANGUAGE", "en"},
                                     {"HF_ENDPOINT", "http://127.0.0.1:1"}};
  klovi::app::EngineSeams seams{sys.env, sys.clock, sys.fs, sys.random};

  auto started = EngineServeSession::start(seams, KLOVI_ENGINE_BINARY, env, 300, 10000, 600);
  if (!started) {
    std::fprintf(stderr, "engine_client_bench: the job server did not start: %s\n",
                 (*started.error().text.c_str() ? started.error().text.c_str() : "lock busy"));
    return 1;
  }
  std::vector<double> roundTrips, reported;
  const double warmCpuStart = childCpuSeconds();
  const auto warmStart = sys.clock.monotonicNow();
  for (int i = 0; i < jobs; ++i) {
    const auto start = sys.clock.monotonicNow();
    auto outcome = (*started)->submit(clip, (home / fmt::format("warm-{}.json", i)).string(), 600);
    roundTrips.push_back(secondsSince(sys.clock, start) * 1000);
    if (outcome.kind != EngineServeSession::JobOutcome::Kind::ok) {
      std::fprintf(stderr, "engine_client_bench: warm job %d failed: %s\n", i,
                   outcome.reason.c_str());
      return 1;
    }
    reported.push_back(static_cast<double>(outcome.ms));
  }
  const double warm = secondsSince(sys.clock, warmStart);
  (*started)->close();
  // The server is reaped once released; its CPU time counts from then.
  while ((*started)->isAlive() || ::kill((*started)->pid(), 0) == 0) {
    sys.clock.sleepFor(std::chrono::milliseconds(10));
  }
  const double warmCpu = childCpuSeconds() - warmCpuStart;

  EngineClient client(KLOVI_ENGINE_BINARY, seams);
  const double coldCpuStart = childCpuSeconds();
  const auto coldStart = sys.clock.monotonicNow();
  for (int i = 0; i < jobs; ++i) {
    auto outcome = client.transcribeAudio(clip, (home / fmt::format("cold-{}.json", i)).string(),
                                          600, env, nullptr, {});
    if (outcome.kind != klovi::app::EngineTranscribeOutcome::Kind::ok) {
      std::fprintf(stderr, "engine_client_bench: one-shot %d failed: %s\n", i,
                   outcome.reason.c_str());
      return 1;
    }
  }
  const double cold = secondsSince(sys.clock, coldStart);
  const double coldCpu = childCpuSeconds() - coldCpuStart;

  std::vector<double> ratios;
  for (std::size_t i = 0; i < roundTrips.size(); ++i) {
    ratios.push_back(roundTrips[i] / std::max(1.0, reported[i]));
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "%d warm jobs: %.2f s (%.1f ms each); %d one-shot transcriptions: %.2f s (%.1f ms each)\n",
      jobs, warm, warm * 1000 / jobs, jobs, cold, cold * 1000 / jobs);
  std::printf("warm session is %.2fx faster than one-shot calls (wall)\n", cold / warm);
  std::printf("engine CPU: warm %.1f s, one-shot %.1f s, %.2fx\n", warmCpu, coldCpu,
              coldCpu / warmCpu);
  std::printf("round trip / engine ms: median %.3f, worst %.3f, best %.3f\n",
              ratios[ratios.size() / 2], ratios.back(), ratios.front());
  fs::remove_all(home);
  return 0;
}
