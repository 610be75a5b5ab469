// The engine-process speech engine's three routes, from a finished
// recording to its text, in one run on one clip: the warm job server
// borrowed for the job, the transcriber pre-started when the capture began
// (its model already loaded while the user spoke), and the one-shot engine
// started after the capture. The routes take turns in each round, so that a
// change in the machine's load falls on all alike. Prints each route's
// median and spread in milliseconds and how the warm route compares with
// the cold one (it should take at most a third of it).
//
// No trained model is reachable, so the model is generated with the tiny
// model's real dimensions and random F16 weights (whisper_bench_model.h:
// loading and every layer run for real; the decoder ends each window at
// once, as in serve_bench); the clip is 5 seconds of espeak-ng speech. KLOVI_BENCH_ROUNDS changes
// the number of rounds (default 7).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "bench_services.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/voice/engines/sondrel_asr.h"
#include "spoken_clip.h"
#include "whisper_bench_model.h"

namespace {

namespace fs = std::filesystem;
using klovi::engine::testing::runProgram;
using klovi::voice::ASRModelPhase;
using klovi::voice::DictationTranscribeRoute;
using klovi::voice::QuickNoteCaptureID;
using klovi::voice::SondrelASR;

struct Route {
  std::string label;
  DictationTranscribeRoute expected;
  std::vector<double> ms;
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// Blocks until the pre-spawn slot relays `ready` for `capture` (a phase
// noted before the observer arrives is replayed to it).
void awaitPreStartedReady(SondrelASR& asr, QuickNoteCaptureID capture) {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  // The observer runs under the slot's lock: it only flips a flag.
  asr.preSpawn().observePhases(
      [&](ASRModelPhase phase) {
        if (phase != ASRModelPhase::ready) return;
        std::lock_guard lock(mu);
        ready = true;
        cv.notify_all();
      },
      capture);
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready; });
  }
  asr.preSpawn().observePhases(nullptr, capture);
}

}  // namespace

int main() {
  klovi::platform::Services& sys = klovi::bench::services();
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 7));
  const fs::path home =
      fs::path(klovi::bench::scratchParent()) / ("klovi-voice-engines-bench-" + sys.random.uuid());
  fs::create_directories(home);
  const std::string model = std::string(KLOVI_BENCH_MODEL_DIR) + "/whisper-tiny-f16-endsAtOnce.bin";
  if (!klovi::bench::writeWhisperBenchModel(model, {})) {
    std::fprintf(stderr, "voice_engines_bench: cannot write %s\n", model.c_str());
    return 1;
  }
  const std::string clip = (home / "clip.m4a").string();
  if (!klovi::bench::makeSpokenClip(clip)) {
    std::fprintf(stderr, "voice_engines_bench: cannot make the clip (espeak-ng, sox, ffmpeg)\n");
    return 1;
  }

  // Each route's engine in a home of its own, with its own settings file,
  // model-load lock and hard link to the one model: a one-shot engine of
  // another route taking the lock would end an idle warm server
  // (lock-contended), which is not what this measures. Each gets the
  // application's environment with that home, a temporary folder in it and
  // an unreachable model hub.
  std::map<std::string, std::string> variables = sys.env.variables();
  variables.erase("SONDREL_MODEL");
  variables.erase("LANGUAGE");
  variables["HF_ENDPOINT"] = "http://127.0.0.1:1";
  std::vector<std::unique_ptr<klovi::platform::FixedEnvironment>> envs;
  auto engine = [&](const std::string& name) {
    const fs::path routeHome = home / name;
    const fs::path folder =
        routeHome / "Documents/huggingface/models/velmarin/sondrel-coreml" / "openai_whisper-tiny";
    fs::create_directories(folder);
    fs::create_directories(routeHome / "tmp");
    fs::create_directories(routeHome / ".config/klovi");
    fs::create_hard_link(model, folder / "ggml-model.bin");
    const std::string settings = (routeHome / ".config/klovi/env").string();
    std::ofstream(settings) << "export SONDREL_MODEL=\"tiny\"\nexport LANGUAGE=\"en\"\n";
    variables["HOME"] = routeHome.string();
    variables["TMPDIR"] = (routeHome / "tmp").string();
    envs.push_back(
        std::make_unique<klovi::platform::FixedEnvironment>(variables, routeHome.string()));
    SondrelASR::Options options;
    options.engineBin = KLOVI_ENGINE_BINARY;
    options.configEnvPath = settings;
    return SondrelASR::make(klovi::app::EngineSeams{*envs.back(), sys.clock, sys.fs, sys.random},
                            klovi::bench::refusals(), options);
  };
  auto warm = engine("warm");
  auto preStarted = engine("pre-started");
  auto cold = engine("cold");
  warm->setWarmEngine(true);

  std::vector<Route> routes = {
      {"warm engine", DictationTranscribeRoute::warmEngine, {}},
      {"pre-started engine", DictationTranscribeRoute::preSpawnedEngine, {}},
      {"cold engine", DictationTranscribeRoute::coldEngine, {}}};
  double loads[3] = {};
  getloadavg(loads, 3);
  const double loadBefore = loads[0];

  auto timed = [&](SondrelASR& asr, std::optional<QuickNoteCaptureID> capture, Route& route) {
    const auto start = std::chrono::steady_clock::now();
    auto text = asr.transcribe(clip, capture, nullptr);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!text) {
      std::fprintf(stderr, "voice_engines_bench: %s: %s\n", route.label.c_str(),
                   text.error().description().c_str());
      return false;
    }
    if (asr.lastTranscribeRoute() != route.expected) {
      std::fprintf(stderr, "voice_engines_bench: %s was served by another route\n",
                   route.label.c_str());
      return false;
    }
    route.ms.push_back(ms);
    return true;
  };

  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (round + turn) % 3;
      Route& route = routes[which];
      if (which == 0) {
        // The capture begins: the server is armed unless one serves (a
        // one-shot engine of the other routes takes the model-load lock,
        // which ends a waiting server); the user speaks for longer than the
        // server takes to start.
        QuickNoteCaptureID capture;
        warm->beginCapture(capture);
        while (warm->warmSlot().armInFlight()) sys.clock.sleepFor(std::chrono::milliseconds(20));
        if (!warm->warmSlot().holdsServer()) {
          std::fprintf(stderr, "voice_engines_bench: no warm server (%lld arms): %s\n",
                       static_cast<long long>(warm->warmSlot().armsBegun()),
                       warm->warmEngineNote().value_or("").c_str());
          return 1;
        }
        if (!timed(*warm, capture, route)) return 1;
      } else if (which == 1) {
        QuickNoteCaptureID capture;
        preStarted->beginCapture(capture);
        awaitPreStartedReady(*preStarted, capture);
        if (!timed(*preStarted, capture, route)) return 1;
      } else if (!timed(*cold, std::nullopt, route)) {
        return 1;
      }
    }
  }
  getloadavg(loads, 3);
  std::printf("voice engines, finished 5 s clip to text, %d rounds (load average %.1f -> %.1f):\n",
              rounds, loadBefore, loads[0]);
  for (const Route& route : routes) {
    std::printf("  %-19s median %7.1f ms   (best %7.1f, worst %7.1f)\n", route.label.c_str(),
                percentile(route.ms, 0.5), percentile(route.ms, 0), percentile(route.ms, 1));
  }
  const double ratio = percentile(routes[0].ms, 0.5) / percentile(routes[2].ms, 0.5);
  std::printf("  warm / cold: %.2f (%s one third)\n", ratio, ratio <= 1.0 / 3 ? "within" : "above");
  warm.reset();
  preStarted.reset();
  cold.reset();
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
