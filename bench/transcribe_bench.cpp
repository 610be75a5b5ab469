// Transcribing ten minutes of two-track meeting audio with a tiny-sized
// speech model: Klovi's whole transcription road (read and resample both
// tracks, run the model per track, clean, write the document) next to
// whisper.cpp's own whisper_full on the same samples with the same decoding
// settings, in the same run. Reports each real-time factor (seconds of work
// per second of audio), Klovi's overhead over whisper_full in percent, and
// the process's peak resident size (VmHWM).
//
// The recording is made once at start from espeak-ng speech and silence,
// the model is generated with the tiny model's real dimensions (its weights
// are blank, so its words mean nothing, but every layer runs).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_services.h"
#include "audio_fixtures.h"
#include "generated_meeting.h"
#include "ggml_model.h"
#include "klovi/transcription/recording_tracks.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcription_run.h"
#include "whisper.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRecordingSeconds = 600;

struct Setup {
  fs::path dir;
  std::string audio;
  std::string modelFolder;
};

bool setupMade = false;

Setup& setup() {
  static Setup s = [] {
    setupMade = true;
    Setup made;
    made.dir = fs::temp_directory_path() / fmt::format("klovi-transcribe-bench-{}", getpid());
    fs::create_directories(made.dir);
    const bool ok =
        klovi::bench::makeMeeting(made.dir, (made.dir / "meeting.m4a").string(), kRecordingSeconds);
    if (!ok) {
      std::fprintf(stderr,
                   "transcribe_bench: cannot make the recording (espeak-ng, sox, ffmpeg)\n");
      std::exit(1);
    }
    made.audio = (made.dir / "meeting.m4a").string();
    made.modelFolder = (made.dir / "openai_whisper-tiny").string();
    fs::create_directories(made.modelFolder);
    // The tiny model's dimensions; the decoder ends each window at once.
    klovi::engine::testing::writeGgmlModel(made.modelFolder + "/ggml-model.bin",
                                           klovi::engine::testing::GgmlModelShape{}, true, true);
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
std::size_t kloviSamples = 0, whisperSamples = 0;
std::size_t kloviSegments = 0, whisperSegments = 0;

// Counts what the run hands to the model and what comes back.
class CountingTranscriber final : public klovi::engine::TrackTranscriber {
 public:
  explicit CountingTranscriber(klovi::engine::TrackTranscriber& inner) : inner_(inner) {}
  std::expected<klovi::engine::TrackResult, klovi::engine::EngineError> transcribe(
      std::span<const float> samples, const Progress& progress) override {
    return counted(samples, inner_.transcribe(samples, progress));
  }
  std::expected<klovi::engine::TrackResult, klovi::engine::EngineError> transcribeContinuing(
      std::span<const float> samples, const Progress& progress,
      const std::optional<std::string>& language) override {
    return counted(samples, inner_.transcribeContinuing(samples, progress, language));
  }

 private:
  static std::expected<klovi::engine::TrackResult, klovi::engine::EngineError> counted(
      std::span<const float> samples,
      std::expected<klovi::engine::TrackResult, klovi::engine::EngineError> result) {
    kloviSamples += samples.size();
    if (result) kloviSegments += result->segments.size();
    return result;
  }
  klovi::engine::TrackTranscriber& inner_;
};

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
      klovi::engine::WhisperModelSource::localFolder(s.modelFolder), std::string("en"),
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
  state.counters["rtf"] = kloviSeconds / kRecordingSeconds;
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
  params.language = "en";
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
  state.counters["rtf"] = whisperSeconds / kRecordingSeconds;
}

BENCHMARK(BM_KloviTranscribeRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WhisperFullSameSamples)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
    std::printf(
        "audio %.0f s (two tracks) | Klovi RTF %.4f | whisper_full RTF %.4f | overhead %.1f%% | "
        "CPU %.1f s vs %.1f s, overhead %.1f%% | peak RSS %ld KiB\n"
        "decoded: Klovi %zu samples, %zu segments | whisper_full %zu samples, %zu segments\n",
        kRecordingSeconds, kloviSeconds / kRecordingSeconds, whisperSeconds / kRecordingSeconds,
        (kloviSeconds - whisperSeconds) / whisperSeconds * 100, kloviCpuSeconds, whisperCpuSeconds,
        (kloviCpuSeconds - whisperCpuSeconds) / whisperCpuSeconds * 100, peakResidentKiB(),
        kloviSamples, kloviSegments, whisperSamples, whisperSegments);
  }
  if (setupMade) {
    std::error_code ec;
    fs::remove_all(setup().dir, ec);
  }
  return 0;
}
