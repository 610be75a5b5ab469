// The application's two ways of transcribing a quick note, in one run on one
// clip: jobs through a warm job-server session (EngineServeSession, the
// model loaded once per session) against one-shot
// EngineClient::transcribeAudio calls (a new engine each, loading the model
// each time). The two kinds take turns in five rounds, so that a change in
// the machine's load during the run falls on both alike. Prints the
// machine's load average, both totals and medians, how many times faster
// the warm session is, and for the warm jobs how the round trip the
// application sees (submit to outcome) compares with the engine's own
// reported duration of the job. Also prints the engines' CPU time for each
// kind, the warm servers' model loads left out.
//
// No trained model is reachable, so the model is generated with the tiny
// model's real dimensions (151 MB of F32 weights, loaded and run through
// every encoder and decoder layer for real) on blank layers whose decoder is
// steered by its embeddings; the clip is 5 seconds of espeak-ng speech. Two
// such models are measured, their rounds taken in turn:
// - "immediate end": the decoder picks end-of-text at once, so a job is
//   the encoder and the prompt's decoding, no words: the least decoding
//   any model does, which makes the share of the work a warm session saves
//   (process start, model load, backend and buffer set-up) as large as it
//   can be.
// - "realistic-length decode": the decoder writes a segment of 0 to 5 s
//   with ten words, a dozen decoder steps, and ends it, with no temperature
//   fallback, as a trained tiny model does on this clip's one sentence.
//   This is the decoding users meet; what differs from real use is only
//   that the words are placeholders and the weights blank (a trained
//   model's dense F32 matrices cost the same to multiply).
// The speech engine uses every core and its threads wait for each other by
// spinning, so the figures grow steeply with the machine's load, CPU time
// too: a decoder step of this model took about 5 ms on 4 threads and over
// 600 ms on 16 with the load average near 20, so on a loaded machine the
// decoding, not the set-up a warm session saves, fills each job. Compare
// the figures only within one run. With OMP_WAIT_POLICY=passive in the
// environment (the engines inherit it) the speech library's threads sleep
// instead of spinning: the figures then swing far less with the load, but
// each decoder step pays for waking them, so that is not what users meet
// either. KLOVI_BENCH_JOBS changes the number of jobs of each kind for
// each model.
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "bench_services.h"
#include "ggml_model.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/engine/engine_serve_session.h"
#include "spoken_clip.h"

namespace {

namespace fs = std::filesystem;
using klovi::app::EngineClient;
using klovi::app::EngineServeSession;
using klovi::bench::processCpuSeconds;
using klovi::engine::testing::runProgram;

constexpr int kRounds = 5;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double secondsSince(klovi::platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(clock.monotonicNow() - start).count();
}

// One generated model's figures, gathered over the rounds.
struct Model {
  std::string label;
  klovi::engine::testing::GgmlSteering steering = klovi::engine::testing::GgmlSteering::none;
  fs::path home;  // the model's home, which also takes the transcripts
  klovi::app::EngineEnv env;
  std::vector<double> roundTrips, reported, coldJobs;
  double warm = 0, cold = 0, warmCpu = 0, coldCpu = 0, loadCpu = 0;
  int warmDone = 0, coldDone = 0;
};

void report(const Model& model, int jobs) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < model.roundTrips.size(); ++i) {
    ratios.push_back(model.roundTrips[i] / std::max(1.0, model.reported[i]));
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%s:\n", model.label.c_str());
  std::printf(
      "  %d warm jobs: %.2f s (%.1f ms each, median %.1f, engine's own ms median %.1f); "
      "%d one-shot transcriptions: %.2f s (%.1f ms each, median %.1f)\n",
      jobs, model.warm, model.warm * 1000 / jobs, median(model.roundTrips), median(model.reported),
      jobs, model.cold, model.cold * 1000 / jobs, median(model.coldJobs));
  std::printf("  warm session is %.2fx faster than one-shot calls (wall)\n",
              model.cold / model.warm);
  std::printf(
      "  engine CPU: warm %.1f s, one-shot %.1f s, %.2fx (the servers' model loads, "
      "left out: %.1f s)\n",
      model.warmCpu, model.coldCpu, model.coldCpu / std::max(model.warmCpu, 1e-9), model.loadCpu);
  std::printf("  round trip / engine ms: median %.3f, worst %.3f, best %.3f\n",
              ratios[ratios.size() / 2], ratios.back(), ratios.front());
}

}  // namespace

int main() {
  klovi::platform::Services& sys = klovi::bench::services();
  const int jobs = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_JOBS", 50));
  const fs::path home =
      fs::path(klovi::bench::scratchParent()) / ("klovi-engine-client-bench-" + sys.random.uuid());
  fs::create_directories(home);
  const std::string clip = (home / "clip.m4a").string();
  if (!klovi::bench::makeSpokenClip(clip)) {
    std::fprintf(stderr, "engine_client_bench: cannot make the clip (espeak-ng, sox, ffmpeg)\n");
    return 1;
  }
  std::vector<Model> models(2);
  models[0].label = "immediate end (no words)";
  models[0].steering = klovi::engine::testing::GgmlSteering::endAtOnce;
  models[1].label = "realistic-length decode (10 words, 0-5 s)";
  models[1].steering = klovi::engine::testing::GgmlSteering::sentence;
  for (std::size_t m = 0; m < models.size(); ++m) {
    Model& model = models[m];
    // Each model in a home of its own, at the path the tiny model has.
    model.home = home / fmt::format("model-{}", m);
    const fs::path file = model.home / "Documents/huggingface/models/velmarin/sondrel-coreml" /
                          "openai_whisper-tiny/ggml-model.bin";
    fs::create_directories(file.parent_path());
    klovi::engine::testing::writeGgmlModel(file.string(), klovi::engine::testing::GgmlModelShape{},
                                           true, model.steering);
    model.env = {{"HOME", model.home.string()},
                 {"SONDREL_MODEL", "tiny"},
                 {"LANGUAGE", "en"},
                 {"HF_ENDPOINT", "http://127.0.0.1:1"}};
  }
  klovi::app::EngineSeams seams{sys.env, sys.clock, sys.fs, sys.random};

  EngineClient client(KLOVI_ENGINE_BINARY, seams);
  double loads[3] = {};
  getloadavg(loads, 3);
  const double loadBefore = loads[0];

  // The two kinds take turns in rounds, each round's first kind swapped, and
  // within a round the models take turns too, so that a change in the
  // machine's load falls on all alike: the speech engine runs every core,
  // and with a core taken by something else its threads wait for each other
  // many times over. A one-shot engine cannot run beside a warm server (the
  // server leaves when another engine takes the model-load lock), so every
  // round starts a server of its own; its start (the model load) is left out
  // of the warm figures, CPU included.
  const int rounds = std::min(jobs, kRounds);

  auto runWarm = [&](Model& model, int count) -> bool {
    auto started =
        EngineServeSession::start(seams, KLOVI_ENGINE_BINARY, model.env, 300, 10000, 600);
    if (!started) {
      std::fprintf(stderr, "engine_client_bench: the job server did not start: %s\n",
                   (*started.error().text.c_str() ? started.error().text.c_str() : "lock busy"));
      return false;
    }
    const double startCpu = processCpuSeconds((*started)->pid());
    const double cpuBefore = klovi::bench::childrenCpuSeconds();
    const auto blockStart = sys.clock.monotonicNow();
    for (int i = 0; i < count; ++i, ++model.warmDone) {
      const auto start = sys.clock.monotonicNow();
      auto outcome = (*started)->submit(
          clip, (model.home / fmt::format("warm-{}.json", model.warmDone)).string(), 600);
      model.roundTrips.push_back(secondsSince(sys.clock, start) * 1000);
      if (outcome.kind != EngineServeSession::JobOutcome::Kind::ok) {
        std::fprintf(stderr, "engine_client_bench: %s: warm job %d failed: %s\n",
                     model.label.c_str(), model.warmDone, outcome.reason.c_str());
        return false;
      }
      model.reported.push_back(static_cast<double>(outcome.ms));
    }
    model.warm += secondsSince(sys.clock, blockStart);
    (*started)->close();
    // The server is reaped once released; its CPU time counts from then.
    while ((*started)->isAlive() || ::kill((*started)->pid(), 0) == 0) {
      sys.clock.sleepFor(std::chrono::milliseconds(10));
    }
    const double serverCpu = klovi::bench::childrenCpuSeconds() - cpuBefore;
    model.loadCpu += std::min(startCpu, serverCpu);
    model.warmCpu += std::max(0.0, serverCpu - startCpu);
    return true;
  };
  auto runCold = [&](Model& model, int count) -> bool {
    const double cpuBefore = klovi::bench::childrenCpuSeconds();
    const auto blockStart = sys.clock.monotonicNow();
    for (int i = 0; i < count; ++i, ++model.coldDone) {
      const auto start = sys.clock.monotonicNow();
      auto outcome = client.transcribeAudio(
          clip, (model.home / fmt::format("cold-{}.json", model.coldDone)).string(), 600, model.env,
          nullptr, {});
      model.coldJobs.push_back(secondsSince(sys.clock, start) * 1000);
      if (outcome.kind != klovi::app::EngineTranscribeOutcome::Kind::ok) {
        std::fprintf(stderr, "engine_client_bench: %s: one-shot %d failed: %s\n",
                     model.label.c_str(), model.coldDone, outcome.reason.c_str());
        return false;
      }
    }
    model.cold += secondsSince(sys.clock, blockStart);
    model.coldCpu += klovi::bench::childrenCpuSeconds() - cpuBefore;
    return true;
  };
  for (int r = 0; r < rounds; ++r) {
    const int count = jobs / rounds + (r < jobs % rounds ? 1 : 0);
    for (std::size_t i = 0; i < models.size(); ++i) {
      Model& model = models[(static_cast<std::size_t>(r) + i) % models.size()];
      const bool ok = r % 2 == 0 ? runWarm(model, count) && runCold(model, count)
                                 : runCold(model, count) && runWarm(model, count);
      if (!ok) return 1;
    }
  }
  getloadavg(loads, 3);

  std::printf("load average (1 min): %.2f before, %.2f after, on %u cores; %d rounds\n", loadBefore,
              loads[0], std::thread::hardware_concurrency(), rounds);
  for (const Model& model : models) report(model, jobs);
  fs::remove_all(home);
  return 0;
}
