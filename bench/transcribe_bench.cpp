// Transcribing a two-track meeting recording, timed as users meet it: the
// whole `klovi-engine transcribe` process (start, model load, reading and
// resampling both tracks, both tracks through the model, the document
// written, exit) next to whisper.cpp's own whisper_full on the same samples
// with the same decoding settings, also as whole processes: track after
// track on every core (at most 16), and two runs at once, one track each on
// half the cores. Commands are interleaved, every round runs each once;
// each is reported as its median and spread, with the bare loop's time over
// each command's (above 1 Klovi is faster).
//
// The recording is made from espeak-ng speech and silence; its tracks are
// measured after decoding (FFmpeg, as the engine reads them) and handed to
// the bare runs as raw samples, so the bare side does no audio work at all.
// The models are generated into the build folder (whisper_bench_model.h):
// tiny and large-v3-turbo shapes with random weights, in F16 as published
// (or quantized), either ending each window at once (the encoder's time) or
// decoding about 200 tokens each window (the decoder's too).
//
// Runs (default: tiny, 60 s and 600 s, both models, three rounds, a few
// minutes):
//   KLOVI_BENCH_FULL=1       every row: tiny and turbo, 60 s and 600 s, both
//                            models (turbo 600 s decoding takes long)
//   KLOVI_BENCH_ROWS=turbo:600:decodes,tiny:60:endsAtOnce   rows by name
//   KLOVI_BENCH_ROUNDS=n     rounds (default 3)
//   KLOVI_BENCH_WEIGHTS=f16,q8_0,q5_0   Klovi on each weight type (the
//                            bare runs use the first)
//   KLOVI_BENCH_FORMS="OMP_WAIT_POLICY=passive;GOMP_SPINCOUNT=300000"
//                            Klovi also with each of these environments
//                            (','-separated settings; a setting the user
//                            makes is kept by the engine as it is)
//   KLOVI_BENCH_OTHER_ENGINE=/path/klovi-engine   another build beside it
//   KLOVI_BENCH_NEIGHBOUR=1  busy loops on half the cores through each row
//   KLOVI_BENCH_NEIGHBOUR_AFTER=s   the busy loops start s seconds into each
//                            command instead, as work that arrives while a
//                            transcription runs
//   KLOVI_BENCH_NO_BARE=1    Klovi's forms only
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "generated_meeting.h"
#include "interleaved_rounds.h"
#include "klovi/transcription/recording_tracks.h"
#include "whisper.h"
#include "whisper_bench_model.h"

namespace {

namespace fs = std::filesystem;
using klovi::bench::WhisperDecoding;
using klovi::bench::WhisperShape;
using klovi::bench::WhisperWeights;

std::string setting(std::string_view name) {
  return klovi::bench::services().env.get(name).value_or("");
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

unsigned cores() { return std::max(std::thread::hardware_concurrency(), 1u); }
unsigned bareThreads() { return std::clamp(cores(), 1u, 16u); }

struct Row {
  WhisperShape shape = WhisperShape::tiny;
  int seconds = 60;
  WhisperDecoding decoding = WhisperDecoding::endsAtOnce;
};

std::optional<WhisperWeights> weightsNamed(const std::string& text) {
  for (WhisperWeights w :
       {WhisperWeights::f32, WhisperWeights::f16, WhisperWeights::q8_0, WhisperWeights::q5_0}) {
    if (klovi::bench::name(w) == text) return w;
  }
  return std::nullopt;
}

std::vector<Row> rows() {
  std::vector<Row> out;
  const std::string named = setting("KLOVI_BENCH_ROWS");
  if (!named.empty()) {
    for (const std::string& row : split(named, ',')) {
      const auto parts = split(row, ':');
      if (parts.size() != 3) {
        std::fprintf(stderr, "transcribe_bench: a row is shape:seconds:model, not %s\n",
                     row.c_str());
        std::exit(2);
      }
      Row r;
      r.shape = parts[0] == "turbo" ? WhisperShape::turbo : WhisperShape::tiny;
      r.seconds = std::max(1, std::atoi(parts[1].c_str()) / 30) * 30;
      r.decoding = parts[2] == "decodes" ? WhisperDecoding::decodes : WhisperDecoding::endsAtOnce;
      out.push_back(r);
    }
    return out;
  }
  const bool full = klovi::bench::positiveSetting("KLOVI_BENCH_FULL", 0) > 0;
  for (WhisperShape shape : {WhisperShape::tiny, WhisperShape::turbo}) {
    if (shape == WhisperShape::turbo && !full) continue;
    for (int seconds : {60, 600}) {
      for (WhisperDecoding d : {WhisperDecoding::endsAtOnce, WhisperDecoding::decodes}) {
        out.push_back({shape, seconds, d});
      }
    }
  }
  return out;
}

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path made = fs::path(klovi::bench::scratchParent()) /
                    fmt::format("klovi-transcribe-bench-{}", getpid());
    fs::create_directories(made);
    return made;
  }();
  return dir;
}

// The recording of `seconds` and its tracks as raw 32-bit float samples.
struct Recording {
  std::string audio;
  std::string systemSamples, micSamples;
  double seconds = 0;
};

Recording recording(int seconds) {
  const fs::path dir = scratch() / fmt::format("recording-{}", seconds);
  Recording r;
  r.audio = (dir / "meeting.m4a").string();
  r.systemSamples = (dir / "system.f32").string();
  r.micSamples = (dir / "mic.f32").string();
  if (fs::exists(r.micSamples)) {
    r.seconds = static_cast<double>(fs::file_size(r.systemSamples)) / 4 / 16000;
    return r;
  }
  fs::create_directories(dir);
  if (!klovi::bench::makeMeeting(dir, r.audio, seconds)) {
    std::fprintf(stderr, "transcribe_bench: cannot make the recording (espeak-ng, sox, ffmpeg)\n");
    std::exit(1);
  }
  auto tracks = klovi::engine::AudioTracks::load(klovi::bench::services().fs, r.audio);
  if (!tracks || !tracks->mic) {
    std::fprintf(stderr, "transcribe_bench: cannot read the recording back\n");
    std::exit(1);
  }
  const double system = static_cast<double>(tracks->system.size()) / 16000;
  const double mic = static_cast<double>(tracks->mic->size()) / 16000;
  // AAC adds a frame or two at the ends; anything more is a recording that
  // is not the length it claims.
  if (std::abs(system - seconds) > 0.5 || std::abs(mic - seconds) > 0.5) {
    std::fprintf(stderr, "transcribe_bench: tracks of %.2f s and %.2f s, not %d s\n", system, mic,
                 seconds);
    std::exit(1);
  }
  for (const auto& [path, samples] :
       {std::pair{r.systemSamples, &tracks->system}, std::pair{r.micSamples, &*tracks->mic}}) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples->data()),
               static_cast<std::streamsize>(samples->size() * sizeof(float)));
  }
  r.seconds = std::max(system, mic);
  return r;
}

// The model file for `shape`, `weights` and `decoding`, generated into the
// build folder once and kept there.
std::string modelFile(WhisperShape shape, WhisperWeights weights, WhisperDecoding decoding) {
  const std::string path =
      fmt::format("{}/whisper-{}-{}-{}.bin", KLOVI_BENCH_MODEL_DIR, klovi::bench::name(shape),
                  klovi::bench::name(weights), klovi::bench::name(decoding));
  if (!fs::exists(path)) std::fprintf(stderr, "generating %s (once)...\n", path.c_str());
  if (!klovi::bench::writeWhisperBenchModel(path, {shape, weights, decoding, 1234})) {
    std::fprintf(stderr, "transcribe_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// A home whose speech-model folder holds `model` (hard-linked) under the
// name the engine is told.
struct EngineHome {
  fs::path home;
  std::string modelName;
};

EngineHome engineHome(WhisperShape shape, const std::string& model) {
  EngineHome h;
  h.modelName = shape == WhisperShape::turbo ? "large-v3-v20240930_turbo" : "tiny";
  h.home = scratch() / fmt::format("home-{}", fs::path(model).stem().string());
  const fs::path folder = h.home / "Documents/huggingface/models/velmarin/sondrel-coreml" /
                          ("openai_whisper-" + h.modelName);
  if (!fs::exists(folder / "ggml-model.bin")) {
    fs::create_directories(folder);
    std::error_code ec;
    fs::create_hard_link(model, folder / "ggml-model.bin", ec);
    if (ec) fs::copy_file(model, folder / "ggml-model.bin");
  }
  return h;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// The whisper_full settings of the engine's transcriber, so that the
// difference is what Klovi adds around the model and how it runs it.
whisper_full_params bareParams(int threads) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = threads;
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
  return params;
}

void quietSpeechLibrary(ggml_log_level, const char*, void*) {}

// `--bare <model> <threads> <samples.f32>...`: one bare process, the
// tracks one after another on the context's own state.
int bareRun(int argc, char** argv) {
  whisper_log_set(quietSpeechLibrary, nullptr);
  if (argc < 5) return 2;
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  whisper_context* context = whisper_init_from_file_with_params(argv[2], cparams);
  if (context == nullptr) return 1;
  const whisper_full_params params = bareParams(std::atoi(argv[3]));
  for (int i = 4; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<float> samples(static_cast<std::size_t>(fs::file_size(argv[i]) / sizeof(float)));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (whisper_full(context, params, samples.data(), static_cast<int>(samples.size())) != 0) {
      return 1;
    }
    int tokens = 0;
    const int segments = whisper_full_n_segments(context);
    for (int s = 0; s < segments; ++s) tokens += whisper_full_n_tokens(context, s);
    std::printf("bare %s: %d segments, %d tokens\n", fs::path(argv[i]).filename().c_str(), segments,
                tokens);
  }
  whisper_free(context);
  return 0;
}

// Segments in a transcript document (each has one "start").
int transcriptSegments(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  for (std::size_t at = text.find("\"start\""); at != std::string::npos;
       at = text.find("\"start\"", at + 1)) {
    ++n;
  }
  return n;
}

std::string lastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

void runRow(const Row& row, const std::vector<WhisperWeights>& weights,
            const std::vector<std::string>& forms, int rounds) {
  const Recording rec = recording(row.seconds);
  const bool neighbour = klovi::bench::positiveSetting("KLOVI_BENCH_NEIGHBOUR", 0) > 0;
  const double neighbourAfter = klovi::bench::positiveSetting("KLOVI_BENCH_NEIGHBOUR_AFTER", 0);
  const bool bare = klovi::bench::positiveSetting("KLOVI_BENCH_NO_BARE", 0) == 0;
  const std::string otherEngine = setting("KLOVI_BENCH_OTHER_ENGINE");
  const fs::path log = scratch() / "children.log";
  const std::string out = (scratch() / "transcript.json").string();

  std::vector<klovi::bench::TimedCommand> commands;
  auto klovi = [&](const std::string& engine, WhisperWeights w, const std::string& form,
                   const std::string& label) {
    const EngineHome home = engineHome(row.shape, modelFile(row.shape, w, row.decoding));
    std::vector<std::string> env = {"HOME=" + home.home.string(), "PATH=/usr/bin:/bin",
                                    "SONDREL_MODEL=" + home.modelName, "LANGUAGE=en"};
    for (const std::string& s : split(form, ',')) env.push_back(s);
    const std::vector<std::string> argv = {engine, "transcribe", rec.audio, out};
    commands.push_back({label, [argv, env, log] {
                          return klovi::bench::timeChildren({argv}, env, log.string());
                        }});
  };
  for (WhisperWeights w : weights) {
    klovi(KLOVI_ENGINE_BINARY, w, "", fmt::format("klovi-engine transcribe, {}", name(w)));
  }
  for (const std::string& form : forms) {
    klovi(KLOVI_ENGINE_BINARY, weights.front(), form,
          fmt::format("klovi-engine transcribe, {}, {}", name(weights.front()), form));
  }
  if (!otherEngine.empty()) {
    klovi(otherEngine, weights.front(), "",
          fmt::format("{} transcribe, {}", otherEngine, name(weights.front())));
  }
  const std::size_t kloviCommands = commands.size();
  if (bare) {
    const std::string model = modelFile(row.shape, weights.front(), row.decoding);
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    const std::string all = std::to_string(bareThreads());
    const std::string half = std::to_string(std::max(bareThreads() / 2, 1u));
    const std::vector<std::string> loop = {selfPath(), "--bare",          model,
                                           all,        rec.systemSamples, rec.micSamples};
    commands.push_back(
        {fmt::format("bare whisper_full track after track, {} threads", all),
         [loop, env, log] { return klovi::bench::timeChildren({loop}, env, log.string()); }});
    const std::vector<std::string> first = {selfPath(), "--bare", model, half, rec.systemSamples};
    const std::vector<std::string> second = {selfPath(), "--bare", model, half, rec.micSamples};
    commands.push_back(
        {fmt::format("two bare runs at once, {} threads each", half), [first, second, env, log] {
           return klovi::bench::timeChildren({first, second}, env, log.string());
         }});
  }

  std::printf("\n%s shape, %d s two-track recording (%.2f s measured), %s model%s, %d rounds\n",
              name(row.shape).c_str(), row.seconds, rec.seconds,
              row.decoding == WhisperDecoding::decodes ? "decoding (decoder-bound)"
                                                       : "ends-at-once (encoder-bound)",
              neighbour ? fmt::format(", CPU-bound neighbour on {} cores", cores() / 2).c_str()
              : neighbourAfter > 0
                  ? fmt::format(", CPU-bound neighbour on {} cores from {:g} s into each run",
                                cores() / 2, neighbourAfter)
                        .c_str()
                  : "",
              rounds);
  std::fflush(stdout);
  if (neighbourAfter > 0) {
    for (klovi::bench::TimedCommand& command : commands) {
      command.run = [run = command.run, neighbourAfter] {
        std::jthread later([neighbourAfter](std::stop_token stop) {
          klovi::platform::Clock& clock = klovi::bench::services().clock;
          if (!clock.waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::duration<double>(neighbourAfter)),
                             stop)) {
            return;
          }
          klovi::bench::BusyNeighbour busy(cores() / 2);
          (void)clock.waitFor(std::chrono::hours(24), stop);
        });
        return run();
      };
    }
  }
  // Beside each run's wall time: the CPU time its processes used and the
  // machine's load as it began or ended, whichever was higher, so that a row measured on a busy
  // machine says so instead of giving a ratio of the machine's other work.
  std::vector<std::vector<double>> cpu(commands.size()), load(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    commands[i].run = [run = commands[i].run, &cpu = cpu[i], &load = load[i]] {
      const auto loadNow = [] {
        double loads[1] = {0};
        return ::getloadavg(loads, 1) == 1 ? loads[0] : 0.0;
      };
      const double loadBefore = loadNow();
      const double before = klovi::bench::childrenCpuSeconds();
      const double wall = run();
      if (wall >= 0) cpu.push_back(klovi::bench::childrenCpuSeconds() - before);
      load.push_back(std::max(loadBefore, loadNow()));
      return wall;
    };
  }
  std::vector<klovi::bench::RoundFigures> figures;
  {
    klovi::bench::BusyNeighbour busy(neighbour ? cores() / 2 : 0);
    figures = klovi::bench::runInterleaved(commands, rounds);
  }
  const auto median = [](std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double bareLoop = bare ? figures[kloviCommands].median : 0;
  // The bare loop is the yardstick: taken while others kept half the cores
  // busy (and no neighbour of ours was asked for), its time is mostly
  // waiting, and the row's ratios say nothing. The one-minute load counts
  // the bare loop's own threads too, all of them after a long row, so they
  // are not others.
  const double bareLoad = bare ? median(load[kloviCommands]) : 0;
  const bool bareBusy =
      bare && !neighbour && neighbourAfter <= 0 &&
      bareLoad - static_cast<double>(bareThreads()) > static_cast<double>(cores()) / 2;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::string ratio;
    if (bareLoop > 0 && figures[i].median > 0 && i != kloviCommands) {
      ratio = fmt::format("  bare loop / this {:.2f}x{}", bareLoop / figures[i].median,
                          bareBusy ? " (bare side busy)" : "");
    }
    std::printf("  %-64s %-24s CPU %7.2f s  load %5.1f  RTF %.4f%s\n", commands[i].label.c_str(),
                figures[i].text().c_str(), median(cpu[i]), median(load[i]),
                figures[i].median / rec.seconds, ratio.c_str());
  }
  if (bareBusy) {
    std::printf("  the bare side ran at load %.1f on %u cores: this row's ratios say nothing\n",
                bareLoad, cores());
  }
  std::printf("  Klovi's last transcript: %d segments | %s\n", transcriptSegments(out),
              lastLine(log.string()).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare") {
    klovi::bench::skipRunReport();
    return bareRun(argc, argv);
  }
  if (argc > 1) {
    std::fprintf(stderr, "transcribe_bench takes no arguments; its knobs are KLOVI_BENCH_*\n");
    return 2;
  }
  std::vector<WhisperWeights> weights;
  for (const std::string& w : split(setting("KLOVI_BENCH_WEIGHTS"), ',')) {
    if (auto named = weightsNamed(w)) weights.push_back(*named);
  }
  if (weights.empty()) weights.push_back(WhisperWeights::f16);
  const std::vector<std::string> forms = split(setting("KLOVI_BENCH_FORMS"), ';');
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 3));
  for (const Row& row : rows()) runRow(row, weights, forms, rounds);
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
