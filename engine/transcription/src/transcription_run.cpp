#include "klovi/transcription/transcription_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "klovi/platform/file_util.h"
#include "klovi/transcription/bleed_removal.h"
#include "klovi/transcription/environment_values.h"
#include "klovi/transcription/hallucination_filter.h"
#include "klovi/transcription/recording_tracks.h"
#include "klovi/transcription/transcript.h"
#include "klovi/transcription/transcription_progress.h"

namespace klovi::engine {
namespace {

constexpr double kProgressInterval = 0.5;

// The shortest text that reads back as the same double, always with a
// fraction or an exponent (0.0, 1.25, 1e+16).
std::string doubleText(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Around a join between two pieces of a long track, the cut goes to the
// quietest 20 ms within the piece's last 10 s (or its last quarter, for
// short pieces): a cut inside a word would lose that word on both sides.
constexpr std::size_t kJoinFrame = kSpeechSampleRate / 50;
constexpr std::size_t kJoinSearch = std::size_t{10} * kSpeechSampleRate;

std::size_t quietCut(std::span<const float> piece) {
  const std::size_t search = std::min(kJoinSearch, piece.size() / 4);
  if (search < kJoinFrame) return piece.size();
  std::size_t best = piece.size();
  double bestEnergy = std::numeric_limits<double>::infinity();
  for (std::size_t at = piece.size() - search; at + kJoinFrame <= piece.size(); at += kJoinFrame) {
    double energy = 0;
    for (std::size_t i = at; i < at + kJoinFrame; ++i) {
      energy += static_cast<double>(piece[i]) * piece[i];
    }
    // Ties go to the later frame: the piece stays as long as it can.
    if (energy <= bestEnergy) {
      bestEnergy = energy;
      best = at + kJoinFrame / 2;
    }
  }
  return best;
}

// The segment with `start` and `end` moved later by `seconds`.
Segment movedBy(const Segment& segment, double seconds) {
  if (seconds == 0) return segment;
  JSONValue::Object raw = segment.raw();
  for (const char* key : {"start", "end"}) {
    auto it = raw.find(key);
    if (it == raw.end()) continue;
    if (auto n = it->second.numericValue()) it->second = JSONValue::number(*n + seconds);
  }
  return Segment(std::move(raw));
}

// One track's transcription and, when asked for, its silence intervals.
struct TrackPass {
  TrackResult result;
  std::vector<SilenceInterval> silence;
};

// A track opened for reading, with its first window read.
struct OpenedTrack {
  TrackReader reader;
  Samples piece;
  double stated = 0;  // the length the file states, 0 when it states none
};

// Opens one track and reads its first window.
//
// Why windows: a whole track in memory is 230 MB an hour, and the speech
// model adds its spectrogram of the whole input (another half of that), so
// an eight-hour recording would need close to 3 GB per track. The window is
// one hour, the most a track's buffer is ever reserved for, so recordings
// of up to an hour, nearly all of them, take exactly the road they always
// did: the whole track to the transcriber in one call, progress measured
// against its sample count.
[[nodiscard]] std::expected<OpenedTrack, EngineError> openTrack(const TrackSource& source,
                                                                std::size_t track,
                                                                std::size_t windowSamples) {
  auto reader = TrackReader::open(source, track);
  if (!reader) return std::unexpected(reader.error());
  const std::size_t window = std::max<std::size_t>(windowSamples, 1);
  OpenedTrack opened{std::move(*reader), {}, source.audioTracks()[track].duration.value_or(0)};

  // One buffer of at most a window serves every piece: the reader never
  // fills it past what it is asked for, so it is never reallocated. Pages
  // reserved but not filled cost no memory.
  opened.piece.reserve(opened.stated > 0 ? static_cast<std::size_t>(std::min(
                                               std::ceil(opened.stated * kSpeechSampleRate),
                                               static_cast<double>(window)))
                                         : window);
  auto read = opened.reader.read(window, opened.piece);
  if (!read) return std::unexpected(read.error());
  return opened;
}

// Transcribes an opened track from its first window on.
//
// A track longer than a window goes in windows. The model decodes 30-second
// stretches anyway, so windows change nothing but the joins: each cut is
// moved to the quietest moment near the window's end, and the rest after it
// opens the next window. Segment times and progress values are moved by the
// window's start in the track, so they count from the track's first sample
// as before; later windows are decoded in the language the model heard in
// the first (as one call over the whole track does); the silence detector
// sees every sample once, in order, so its intervals are those of the whole
// track. Only the progress denominator differs: the sample count is known
// only at the end, so the length the file states stands in for it (none
// when it states none; finish() still reports the track done).
[[nodiscard]] std::expected<TrackPass, EngineError> transcribeOpened(
    OpenedTrack& opened, std::size_t track, TrackTranscriber& transcriber,
    TranscribeProgressReporter& reporter, SilenceDetector* silence, std::size_t windowSamples) {
  const std::size_t window = std::max<std::size_t>(windowSamples, 1);
  TrackReader& reader = opened.reader;
  Samples& piece = opened.piece;
  const double stated = opened.stated;

  TrackPass pass;
  if (reader.atEnd()) {
    const double duration = static_cast<double>(piece.size()) / kSpeechSampleRate;
    auto result = transcriber.transcribe(piece, [&reporter, track, duration](double seconds) {
      reporter.report(track, seconds, duration);
    });
    if (!result) return std::unexpected(result.error());
    pass.result = std::move(*result);
    if (silence != nullptr) silence->feed(piece);
    return pass;
  }

  std::size_t start = 0;  // index in the track of piece[0]
  bool first = true;
  while (true) {
    const bool last = reader.atEnd();
    const std::size_t cut = last ? piece.size() : quietCut(piece);
    const std::span<const float> head(piece.data(), cut);
    if (!head.empty()) {
      const double offset = static_cast<double>(start) / kSpeechSampleRate;
      const TrackTranscriber::Progress progress = [&reporter, track, offset,
                                                   stated](double seconds) {
        reporter.report(track, offset + seconds, stated);
      };
      auto result = first ? transcriber.transcribe(head, progress)
                          : transcriber.transcribeContinuing(head, progress, pass.result.language);
      if (!result) return std::unexpected(result.error());
      if (first) pass.result.language = result->language;
      first = false;
      for (const Segment& s : result->segments) {
        pass.result.segments.push_back(movedBy(s, offset));
      }
      if (silence != nullptr) silence->feed(head);
    }
    if (last) break;
    // The rest after the cut opens the next piece; the buffer keeps its
    // capacity, so a long track costs one window of memory.
    piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(cut));
    start += cut;
    auto read = reader.read(window - piece.size(), piece);
    if (!read) return std::unexpected(read.error());
  }
  return pass;
}

// Reads and transcribes one track, then reports it done.
[[nodiscard]] std::expected<TrackPass, EngineError> transcribeTrack(
    const TrackSource& source, std::size_t track, TrackTranscriber& transcriber,
    TranscribeProgressReporter& reporter, SilenceDetector* silence, std::size_t windowSamples) {
  auto opened = openTrack(source, track, windowSamples);
  if (!opened) return std::unexpected(opened.error());
  auto pass = transcribeOpened(*opened, track, transcriber, reporter, silence, windowSamples);
  if (pass) reporter.finish(track);
  return pass;
}

// Runs `first` and `second` each on a thread of its own and returns once
// both are done. Each thread ends with its work, and the speech model's
// OpenMP workers that thread started end with it: the runtime counts a
// finished lane's idle workers against the cores, and once it manages more
// threads than cores its workers sleep between steps instead of spinning,
// which made the other lane's last decoder steps five times as long.
// Without a thread to be had, runs what is left here.
void runSideBySide(const std::function<void()>& first, const std::function<void()>& second) {
  std::thread one;
  try {
    one = std::thread(first);
  } catch (const std::system_error&) {
    first();
    second();
    return;
  }
  std::thread two;
  try {
    two = std::thread(second);
  } catch (const std::system_error&) {
    second();
  }
  one.join();
  if (two.joinable()) two.join();
}

// Both tracks of a two-track recording, the microphone's with its silence
// intervals in `detector`.
struct TrackPair {
  TrackPass system;
  TrackPass mic;
};

// Transcribes the two tracks: at the same time, each on its own lane of the
// transcriber, when the transcriber offers lanes and both tracks hold
// samples; otherwise one after the other on the transcriber itself, so that
// a lone track has every core. Both first windows are read at once before
// the choice. On failure, track 0's error comes first.
[[nodiscard]] std::expected<TrackPair, EngineError> transcribeBoth(
    const TrackSource& source, TrackTranscriber& transcriber, TranscribeProgressReporter& reporter,
    SilenceDetector& detector, std::size_t windowSamples) {
  std::unique_ptr<TrackTranscriber> lanes[2] = {transcriber.lane(0, 2), transcriber.lane(1, 2)};
  if (!lanes[0] || !lanes[1]) {
    // One track at a time, each read only when its turn comes.
    auto system = transcribeTrack(source, 0, transcriber, reporter, nullptr, windowSamples);
    if (!system) return std::unexpected(system.error());
    auto mic = transcribeTrack(source, 1, transcriber, reporter, &detector, windowSamples);
    if (!mic) return std::unexpected(mic.error());
    return TrackPair{std::move(*system), std::move(*mic)};
  }

  std::expected<OpenedTrack, EngineError> opened[2] = {
      std::unexpected(EngineError::modelFailed("not read")),
      std::unexpected(EngineError::modelFailed("not read"))};
  runSideBySide([&] { opened[0] = openTrack(source, 0, windowSamples); },
                [&] { opened[1] = openTrack(source, 1, windowSamples); });
  for (const auto& track : opened) {
    if (!track) return std::unexpected(track.error());
  }

  const bool together = !opened[0]->piece.empty() && !opened[1]->piece.empty();
  SilenceDetector* silence[2] = {nullptr, &detector};
  std::expected<TrackPass, EngineError> passes[2] = {
      std::unexpected(EngineError::modelFailed("not transcribed")),
      std::unexpected(EngineError::modelFailed("not transcribed"))};
  auto run = [&](std::size_t track) {
    TrackTranscriber& use = together ? *lanes[track] : transcriber;
    passes[track] =
        transcribeOpened(*opened[track], track, use, reporter, silence[track], windowSamples);
    if (passes[track]) reporter.finish(track);
  };
  if (together) {
    runSideBySide([&] { run(0); }, [&] { run(1); });
  } else {
    run(0);
    if (passes[0]) run(1);
  }
  for (const auto& pass : passes) {
    if (!pass) return std::unexpected(pass.error());
  }
  return TrackPair{std::move(*passes[0]), std::move(*passes[1])};
}

std::optional<std::string> chooseLanguage(bool systemHasSegments,
                                          const std::optional<std::string>& systemLanguage,
                                          bool micHasSegments,
                                          const std::optional<std::string>& micLanguage) {
  if (systemHasSegments && systemLanguage) return systemLanguage;
  if (micHasSegments && micLanguage) return micLanguage;
  if (systemLanguage) return systemLanguage;
  return micLanguage;
}

// The system's words for a failed step, as the write error quotes them.
std::string reason(const platform::Error& error) {
  return error.code() != 0 ? platform::errnoMessage(error.code()) : error.message();
}

// Replaced whole through a temporary file beside it, so a run that dies
// mid-write leaves the old transcript or none, never a torn one. A new
// transcript is readable by all (0644); one that replaces another keeps the
// old file's permission bits, as a write in place did.
[[nodiscard]] std::expected<void, EngineError> writeTranscript(platform::FileSystem& fs,
                                                               const std::string& path,
                                                               const std::string& bytes) {
  platform::AtomicWriteOptions options;
  if (auto old = fs.lstat(path); !old || !old->isRegular()) options.mode = 0644;
  if (auto written = platform::writeFileAtomically(fs, path, bytes, options); !written) {
    return std::unexpected(EngineError::writeFailed(path, reason(written.error())));
  }
  return {};
}

}  // namespace

std::size_t countMeSegments(const std::vector<Segment>& segments) {
  std::size_t n = 0;
  for (const Segment& s : segments) n += s.speaker() == "me" ? 1 : 0;
  return n;
}

void engineDebugLog(std::string_view message, bool enabled) {
  if (!enabled) return;
  std::string line = "[engine] ";
  line += message;
  line += '\n';
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

JSONValue cleanTranscript(const std::vector<Segment>& system,
                          const std::optional<std::string>& systemLanguage,
                          const std::optional<std::vector<Segment>>& mic,
                          const std::optional<std::string>& micLanguage,
                          const std::vector<SilenceInterval>& micSilence, double systemOffset,
                          double micOffset, platform::Environment& env) {
  const std::optional<std::string> debug = env.get("KLOVI_DEBUG");
  const bool log = debug && !debug->empty();

  std::vector<Segment> systemKept = hallucinationFilter(system);
  if (!mic) {
    engineDebugLog(fmt::format("single-stream: {} raw \u2192 {} after hallucination filter",
                               system.size(), systemKept.size()),
                   log);
    return transcriptDocument(systemKept, systemLanguage);
  }

  std::vector<Segment> micKept = hallucinationFilter(*mic);
  engineDebugLog(fmt::format("hallucination filter: sys {}\u2192{}, mic {}\u2192{}", system.size(),
                             systemKept.size(), mic->size(), micKept.size()),
                 log);

  std::vector<Segment> merged = mergeTrackSegments(systemKept, micKept, systemOffset, micOffset);
  const std::size_t me = countMeSegments(merged);
  engineDebugLog(
      fmt::format("interleave: {} total ({} me, {} others)", merged.size(), me, merged.size() - me),
      log);

  if (environmentFlag("KLOVI_DEDUP_CROSS_TRACK", true, env)) {
    const std::size_t before = countMeSegments(merged);
    merged = crossTrackDedup(merged, std::nullopt, std::nullopt, env);
    engineDebugLog(
        fmt::format("cross-track dedup: dropped {} mic-bleed me-segment(s) \u2192 {} total",
                    before - countMeSegments(merged), merged.size()),
        log);
  }

  if (environmentFlag("KLOVI_MIC_VAD_ENABLED", MicVAD::kDefaultEnabled, env)) {
    std::vector<SilenceInterval> shifted;
    shifted.reserve(micSilence.size());
    for (const SilenceInterval& s : micSilence) {
      shifted.push_back({s.start + micOffset, s.end + micOffset});
    }
    const std::size_t before = countMeSegments(merged);
    merged = MicVAD::dropSilentMicSegments(merged, shifted, std::nullopt, env);
    engineDebugLog(
        fmt::format("mic-VAD: dropped {} silent-mic me-segment(s) \u2192 {} total ({} silence "
                    "intervals, shifted +{}s)",
                    before - countMeSegments(merged), merged.size(), shifted.size(),
                    doubleText(micOffset)),
        log);
  }

  return transcriptDocument(
      merged, chooseLanguage(!systemKept.empty(), systemLanguage, !micKept.empty(), micLanguage));
}

std::expected<void, EngineError> transcribeRecording(const std::string& audioPath,
                                                     const std::string& outputPath,
                                                     TrackTranscriber& transcriber,
                                                     const ProgressSink& progress,
                                                     const TranscriptionContext& context) {
  auto source = TrackSource::open(context.fs, audioPath);
  if (!source) return std::unexpected(source.error());
  auto offsets = trackStartOffsets(context.fs, audioPath);
  if (!offsets) return std::unexpected(offsets.error());
  const std::vector<double> durations = source->trackDurations();

  TranscribeProgressReporter::Sink sink = [](int) {};
  if (TranscribeProgressBreadcrumb::shouldReport(durations) && progress) sink = progress;
  TranscribeProgressReporter reporter(durations, kProgressInterval, context.clock, sink);

  JSONValue document;
  if (source->isMultiTrack()) {
    SilenceDetector detector(kSpeechSampleRate, MicVAD::noiseDB(context.env),
                             MicVAD::minimumSilenceSeconds(context.env));
    auto both = transcribeBoth(*source, transcriber, reporter, detector, context.windowSamples);
    if (!both) return std::unexpected(both.error());
    document = cleanTranscript(both->system.result.segments, both->system.result.language,
                               both->mic.result.segments, both->mic.result.language,
                               detector.intervals(), offsets->first, offsets->second, context.env);
  } else {
    auto system =
        transcribeTrack(*source, 0, transcriber, reporter, nullptr, context.windowSamples);
    if (!system) return std::unexpected(system.error());
    document = cleanTranscript(system->result.segments, system->result.language, std::nullopt,
                               std::nullopt, {}, offsets->first, offsets->second, context.env);
  }

  auto bytes = writeDocument(document);
  if (!bytes) return std::unexpected(EngineError::encodeFailed(bytes.error().description()));
  return writeTranscript(context.fs, outputPath, *bytes);
}

}  // namespace klovi::engine
