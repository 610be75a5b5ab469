// Transcribing a two-track meeting recording: Klovi's whole transcription
// road (read and resample both tracks, run the model on both tracks at
// once, clean, write the document) next to the raw engine in the same run,
// whisper.cpp's own whisper_full on the same samples with the same decoding
// settings, track after track on every core (at most 16). Reports each
// real-time factor (seconds of work per second of recording), Klovi's speed
// as a ratio to the raw engine's, CPU time, and the process's peak resident
// size (VmHWM).
//
// The recording is made once at start from espeak-ng speech and silence;
// its tracks are measured after decoding (FFmpeg, as the run reads them)
// and the benchmark refuses to divide by a length they do not have. The
// model is generated with real dimensions (its weights are blank, so its
// words mean nothing, but every layer runs).
//
// Knobs: KLOVI_BENCH_SECONDS, the recording's length (default 600, rounded
// down to whole 30 s blocks); KLOVI_BENCH_TURBO=1 for a large-v3-turbo-
// shaped model (about 3.2 GB, written at start) instead of a tiny-shaped one;
// KLOVI_BENCH_DETECT=1 sets no language on either side, so that each track's
// language is detected first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "audio_fixtures.h"
#include "bench_services.h"
#include "generated_meeting.h"
#include "ggml_model.h"
#include "klovi/transcription/recording_tracks.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcription_run.h"
#include "whisper.h"

namespace {

namespace fs = std::filesystem;

// The recording's stated length: whole 30 s blocks.
double statedSeconds() {
  const double asked = klovi::bench::positiveSetting("KLOVI_BENCH_SECONDS", 600);
  return std::max(1.0, std::floor(asked / 30)) * 30;
}

bool turboShape() { return klovi::bench::positiveSetting("KLOVI_BENCH_TURBO", 0) > 0; }

bool detectLanguage() { return klovi::bench::positiveSetting("KLOVI_BENCH_DETECT", 0) > 0; }

// large-v3-turbo's dimensions: 32 encoder layers of 1280, 4 decoder layers,
// 128 mel bands, the v3 vocabulary.
klovi::engine::testing::GgmlModelShape modelShape() {
  klovi::engine::testing::GgmlModelShape shape;
  if (!turboShape()) return shape;  // tiny
  shape.nVocab = 51866;
  shape.nAudioState = 1280;
  shape.nAudioHead = 20;
  shape.nAudioLayer = 32;
  shape.nTextState = 1280;
  shape.nTextHead = 20;
  shape.nTextLayer = 4;
  shape.nMels = 128;
  return shape;
}

struct Setup {
  fs::path dir;
  std::string audio;
  std::string modelFolder;
  double seconds = 0;  // the longer track's decoded length
};

bool setupMade = false;

Setup& setup() {
  static Setup s = [] {
    setupMade = true;
    Setup made;
    made.dir = fs::temp_directory_path() / fmt::format("klovi-transcribe-bench-{}", getpid());
    fs::create_directories(made.dir);
    const double stated = statedSeconds();
    const bool ok =
        klovi::bench::makeMeeting(made.dir, (made.dir / "meeting.m4a").string(), stated);
    if (!ok) {
      std::fprintf(stderr,
                   "transcribe_bench: cannot make the recording (espeak-ng, sox, ffmpeg)\n");
      std::exit(1);
    }
    made.audio = (made.dir / "meeting.m4a").string();
    auto tracks = klovi::engine::AudioTracks::load(klovi::bench::services().fs, made.audio);
    if (!tracks || !tracks->mic) {
      std::fprintf(stderr, "transcribe_bench: cannot read the recording back\n");
      std::exit(1);
    }
    const double system = static_cast<double>(tracks->system.size()) / 16000;
    const double mic = static_cast<double>(tracks->mic->size()) / 16000;
    // AAC adds a frame or two at the ends; anything more is a recording
    // that is not the length it claims.
    if (std::abs(system - stated) > 0.5 || std::abs(mic - stated) > 0.5) {
      std::fprintf(stderr, "transcribe_bench: tracks of %.2f s and %.2f s, not %.0f s\n", system,
                   mic, stated);
      std::exit(1);
    }
    made.seconds = std::max(system, mic);
    made.modelFolder =
        (made.dir / (turboShape() ? "openai_whisper-large-v3-turbo" : "openai_whisper-tiny"))
            .string();
    fs::create_directories(made.modelFolder);
    // The decoder ends each window at once: the time is the encoder's.
    klovi::engine::testing::writeGgmlModel(made.modelFolder + "/ggml-model.bin", modelShape(), true,
                                           true);
    return made;
  }();
  return s;
}

double kloviSeconds = 0;
double whisperSeconds = 0;
double kloviCpuSeconds = 0;
double whisperCpuSeconds = 0;
// What each side decoded: the samples handed to the model and the segments
// it answered, so that a difference in time can be told from a difference
// in work.
std::atomic<std::size_t> kloviSamples = 0, kloviSegments = 0;
std::size_t whisperSamples = 0, whisperSegments = 0;

// Counts what the run hands to the model and what comes back.
class CountingTranscriber : public klovi::engine::TrackTranscriber {
 public:
  explicit CountingTranscriber(klovi::engine::TrackTranscriber& inner) : inner_(inner) {}
  [[nodiscard]] std::expected<klovi::engine::TrackResult, klovi::engine::EngineError> transcribe(
      std::span<const float> samples, const Progress& progress) override {
    return counted(samples, inner_.transcribe(samples, progress));
  }
  [[nodiscard]] std::expected<klovi::engine::TrackResult, klovi::engine::EngineError>
  transcribeContinuing(std::span<const float> samples, const Progress& progress,
                       const std::optional<std::string>& language) override {
    return counted(samples, inner_.transcribeContinuing(samples, progress, language));
  }
  // The run hears both tracks at once on lanes: each is counted too.
  std::unique_ptr<klovi::engine::TrackTranscriber> lane(unsigned index, unsigned lanes) override;

 private:
  class OwningCounter;
  [[nodiscard]] static std::expected<klovi::engine::TrackResult, klovi::engine::EngineError>
  counted(std::span<const float> samples,
          std::expected<klovi::engine::TrackResult, klovi::engine::EngineError> result) {
    kloviSamples += samples.size();
    if (result) kloviSegments += result->segments.size();
    return result;
  }
  klovi::engine::TrackTranscriber& inner_;
};

class CountingTranscriber::OwningCounter final : public CountingTranscriber {
 public:
  explicit OwningCounter(std::unique_ptr<klovi::engine::TrackTranscriber> owned)
      : CountingTranscriber(*owned), owned_(std::move(owned)) {}

 private:
  std::unique_ptr<klovi::engine::TrackTranscriber> owned_;
};

std::unique_ptr<klovi::engine::TrackTranscriber> CountingTranscriber::lane(unsigned index,
                                                                           unsigned lanes) {
  auto inner = inner_.lane(index, lanes);
  if (!inner) return nullptr;
  return std::make_unique<OwningCounter>(std::move(inner));
}

// CPU time of the whole process (all threads): on a shared machine it shows
// the work done where the wall clock also shows the waiting for a core.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_KloviTranscribeRecording(benchmark::State& state) {
  Setup& s = setup();
  auto transcriber = klovi::engine::SondrelTranscriber::create(
      klovi::engine::WhisperModelSource::localFolder(s.modelFolder),
      detectLanguage() ? std::nullopt : std::optional<std::string>("en"),
      klovi::bench::services().env);
  if (!transcriber) {
    state.SkipWithError(transcriber.error().description().c_str());
    return;
  }
  const std::string out = (s.dir / "meeting.m4a.transcript.json").string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    CountingTranscriber counting(**transcriber);
    auto done = klovi::engine::transcribeRecording(s.audio, out, counting, [](int) {},
                                                   {.fs = klovi::bench::services().fs,
                                                    .env = klovi::bench::services().env,
                                                    .clock = klovi::bench::services().clock});
    kloviSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kloviCpuSeconds = processCpuSeconds() - cpuStart;
    if (!done) state.SkipWithError(done.error().description().c_str());
  }
  state.counters["rtf"] = kloviSeconds / s.seconds;
}

void BM_WhisperFullSameSamples(benchmark::State& state) {
  Setup& s = setup();
  auto tracks = klovi::engine::AudioTracks::load(klovi::bench::services().fs, s.audio);
  if (!tracks || !tracks->mic) {
    state.SkipWithError("cannot read the recording");
    return;
  }
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  whisper_context* context =
      whisper_init_from_file_with_params((s.modelFolder + "/ggml-model.bin").c_str(), cparams);
  if (context == nullptr) {
    state.SkipWithError("cannot load the model");
    return;
  }
  // The decoding settings of SondrelTranscriber, so that the difference is
  // what Klovi adds around the model.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
  params.language = detectLanguage() ? "auto" : "en";
  params.detect_language = false;
  params.temperature = 0.0f;
  params.temperature_inc = 0.2f;
  params.greedy.best_of = 5;
  params.entropy_thold = 2.4f;
  params.logprob_thold = -1.0f;
  params.no_speech_thold = 0.6f;
  params.suppress_blank = false;
  params.print_progress = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    for (const auto* samples : {&tracks->system, &*tracks->mic}) {
      if (whisper_full(context, params, samples->data(), static_cast<int>(samples->size())) != 0) {
        state.SkipWithError("whisper_full failed");
      }
      whisperSamples += samples->size();
      whisperSegments += static_cast<std::size_t>(whisper_full_n_segments(context));
    }
    whisperSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    whisperCpuSeconds = processCpuSeconds() - cpuStart;
  }
  whisper_free(context);
  state.counters["rtf"] = whisperSeconds / s.seconds;
}

BENCHMARK(BM_WhisperFullSameSamples)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_KloviTranscribeRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void quietSpeechLibrary(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  whisper_log_set(quietSpeechLibrary, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (kloviSeconds > 0 && whisperSeconds > 0) {
    const double seconds = setup().seconds;
    std::printf(
        "model %s, language %s | recording %.2f s (two tracks, measured) | Klovi %.1f s, RTF %.4f | "
        "whisper_full track after track %.1f s, RTF %.4f | Klovi speed / raw engine's %.2fx | "
        "CPU %.1f s vs %.1f s | peak RSS %ld KiB\n"
        "decoded: Klovi %zu samples, %zu segments | whisper_full %zu samples, %zu segments\n",
        turboShape() ? "large-v3-turbo-shaped" : "tiny-shaped",
        detectLanguage() ? "detected" : "given", seconds, kloviSeconds,
        kloviSeconds / seconds, whisperSeconds, whisperSeconds / seconds,
        whisperSeconds / kloviSeconds, kloviCpuSeconds, whisperCpuSeconds, peakResidentKiB(),
        kloviSamples.load(), kloviSegments.load(), whisperSamples, whisperSegments);
  }
  if (setupMade) {
    std::error_code ec;
    fs::remove_all(setup().dir, ec);
  }
  return 0;
}
