/*
 * Turns a recording into a transcript file: it opens the tracks, transcribes track 0 and, if there
 * is a second, track 1, then cleans the segments, encodes the document and writes it. The first
 * step to fail returns its error, and the output file is opened only once encoding has succeeded,
 * so earlier failures leave an existing file untouched. Cleaning filters each track on its own,
 * merges them using their start offsets, and then runs two optional passes over the merged list.
 * Progress from both tracks goes through one reporter.
 */
#include "klovi/engine/transcription_run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "klovi/engine/bleed_removal.h"
#include "klovi/engine/environment_values.h"
#include "klovi/engine/hallucination_filter.h"
#include "klovi/engine/recording_tracks.h"
#include "klovi/engine/transcript.h"
#include "klovi/engine/transcription_progress.h"

namespace klovi::engine {
namespace {

constexpr double kProgressInterval = 0.5;

// The shortest text that reads back as the same double, always with a
// fraction or an exponent (0.0, 1.25, 1e+16).
std::string doubleText(double value) {
  std::string text = fmt::format("{}", value);
  // The "n" in the set catches "nan" and "inf", which must not get a fraction; a plain "3" becomes
  // "3.0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// A steady clock keeps progress timing independent of changes to the wall clock; only the
// difference between two readings has a meaning.
double uptimeSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A language counts first when its track kept segments, with the system track ahead of the
// microphone. If the system track is empty but says "en", and the microphone has segments and says
// "de", the result is "de". With no segments on either side the system's language wins if there is
// one.
std::optional<std::string> chooseLanguage(bool systemHasSegments,
                                          const std::optional<std::string>& systemLanguage,
                                          bool micHasSegments,
                                          const std::optional<std::string>& micLanguage) {
  if (systemHasSegments && systemLanguage) return systemLanguage;
  if (micHasSegments && micLanguage) return micLanguage;
  if (systemLanguage) return systemLanguage;
  return micLanguage;
}

// The target is truncated on open, and the loop is needed because a write may take fewer bytes
// than asked. Empty `bytes` give an empty file.
std::expected<void, EngineError> writeWhole(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(EngineError::writeFailed(path, std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // `close` may overwrite errno, so the cause of the failed write is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected(EngineError::writeFailed(path, std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a delayed write failure only on close, so its result counts as well.
  if (::close(fd) != 0) {
    return std::unexpected(EngineError::writeFailed(path, std::strerror(errno)));
  }
  return {};
}

}  // namespace

std::size_t countMeSegments(const std::vector<Segment>& segments) {
  std::size_t n = 0;
  for (const Segment& s : segments) n += s.speaker() == "me" ? 1 : 0;
  return n;
}

// Prefix, message and line feed are joined first so that they go out in one write. Only an
// interrupted call is repeated; other failures are ignored, so logging cannot fail a run.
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
                          double micOffset) {
  const std::optional<std::string> debug = environmentValue("KLOVI_DEBUG");
  const bool log = debug && !debug->empty();

  std::vector<Segment> systemKept = hallucinationFilter(system);
  // No `mic` means a single-track recording: the offsets, the silence and both later passes are
  // unused. A present but empty `mic` still takes the two-track path.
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
  engineDebugLog(fmt::format("interleave: {} total ({} me, {} others)", merged.size(), me,
                             merged.size() - me),
                 log);

  if (environmentFlag("KLOVI_DEDUP_CROSS_TRACK", true)) {
    const std::size_t before = countMeSegments(merged);
    merged = crossTrackDedup(merged, std::nullopt, std::nullopt);
    engineDebugLog(fmt::format("cross-track dedup: dropped {} mic-bleed me-segment(s) \u2192 {} total",
                               before - countMeSegments(merged), merged.size()),
                   log);
  }

  if (environmentFlag("KLOVI_MIC_VAD_ENABLED", MicVAD::kDefaultEnabled)) {
    // The intervals count from the start of the microphone track, so they need the same offset the
    // merge was given. With an offset of 0.5, silence from 2.0 to 3.0 becomes 2.5 to 3.5.
    std::vector<SilenceInterval> shifted;
    shifted.reserve(micSilence.size());
    for (const SilenceInterval& s : micSilence) {
      shifted.push_back({s.start + micOffset, s.end + micOffset});
    }
    const std::size_t before = countMeSegments(merged);
    merged = MicVAD::dropSilentMicSegments(merged, shifted);
    engineDebugLog(
        fmt::format("mic-VAD: dropped {} silent-mic me-segment(s) \u2192 {} total ({} silence "
                    "intervals, shifted +{}s)",
                    before - countMeSegments(merged), merged.size(), shifted.size(),
                    doubleText(micOffset)),
        log);
  }

  // Whether a track has segments is judged right after the hallucination filter, so segments
  // dropped by the later passes do not change the language.
  return transcriptDocument(
      merged, chooseLanguage(!systemKept.empty(), systemLanguage, !micKept.empty(), micLanguage));
}

std::expected<void, EngineError> transcribeRecording(const std::string& audioPath,
                                                     const std::string& outputPath,
                                                     TrackTranscriber& transcriber,
                                                     const ProgressSink& progress) {
  auto source = TrackSource::open(audioPath);
  if (!source) return std::unexpected(source.error());
  auto offsets = trackStartOffsets(audioPath);
  if (!offsets) return std::unexpected(offsets.error());
  const std::vector<double> durations = source->trackDurations();

  // A sink that does nothing stands in when no reporting is due, so the code below can call the
  // reporter without checks.
  TranscribeProgressReporter::Sink sink = [](int) {};
  if (TranscribeProgressBreadcrumb::shouldReport(durations) && progress) sink = progress;
  TranscribeProgressReporter reporter(durations, kProgressInterval, uptimeSeconds, sink);

  auto transcribeTrack = [&](std::size_t track,
                             const Samples& samples) -> std::expected<TrackResult, EngineError> {
    const double duration = static_cast<double>(samples.size()) / kSpeechSampleRate;
    auto result = transcriber.transcribe(samples, [&reporter, track, duration](double seconds) {
      reporter.report(track, seconds, duration);
    });
    return result;
  };

  // The inner block ends the life of `samples` before the second track is read, so this function
  // does not hold both tracks' samples at once.
  std::optional<TrackResult> system;
  {
    auto samples = source->samples(0);
    if (!samples) return std::unexpected(samples.error());
    auto result = transcribeTrack(0, *samples);
    if (!result) return std::unexpected(result.error());
    system = std::move(*result);
    reporter.finish(0);
  }

  JSONValue document;
  if (source->isMultiTrack()) {
    std::optional<TrackResult> mic;
    std::vector<SilenceInterval> silence;
    {
      auto samples = source->samples(1);
      if (!samples) return std::unexpected(samples.error());
      auto result = transcribeTrack(1, *samples);
      if (!result) return std::unexpected(result.error());
      mic = std::move(*result);
      // Silence is taken from the same samples the transcriber received, so both use one time
      // base, and it must be measured before `samples` goes out of scope.
      silence = silenceIntervals(*samples, kSpeechSampleRate, MicVAD::noiseDB(),
                                 MicVAD::minimumSilenceSeconds());
      reporter.finish(1);
    }
    document = cleanTranscript(system->segments, system->language, mic->segments, mic->language,
                               silence, offsets->first, offsets->second);
  } else {
    document = cleanTranscript(system->segments, system->language, std::nullopt, std::nullopt, {},
                               offsets->first, offsets->second);
  }

  auto bytes = document.write();
  if (!bytes) return std::unexpected(EngineError::encodeFailed(bytes.error().description()));
  return writeWhole(outputPath, *bytes);
}

}  // namespace klovi::engine
