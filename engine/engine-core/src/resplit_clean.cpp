// The cleaning filters a resplit runs over the source transcript, and the
// microphone silence they need, measured once per recording and kept in a
// cache beside it.
#include <fmt/format.h>

#include <cmath>

#include "klovi/engine/resplit_pipeline.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"
#include "klovi/transcription/bleed_removal.h"
#include "klovi/transcription/environment_values.h"
#include "klovi/transcription/hallucination_filter.h"
#include "klovi/transcription/recording_tracks.h"

namespace klovi::engine {
namespace {

using json::JSONValue;

// Appended to the full audio path, extension included, so each recording has its own cache next to
// it.
constexpr std::string_view kCacheSuffix = ".silence-session.json";
// The measuring rule a cache was made by. Caches from before 2 left out
// silence that lasted to the track's end, so they are measured again.
constexpr std::int64_t kCacheVersion = 2;

// The cached intervals when the cache was made with these settings from this
// very file; anything else (unreadable, another noise floor, a replaced
// recording) is recomputed.
std::optional<std::vector<SilenceInterval>> cachedSilence(
    platform::FileSystem& fs, const std::string& cachePath,
    const std::optional<ResplitPipeline::FileIdentity>& identity, double noise, double shortest) {
  auto bytes = platform::readFile(fs, cachePath);
  // An absent or empty cache file is an ordinary miss, and the caller measures afresh.
  if (!bytes || bytes->empty()) return std::nullopt;
  auto parsed = json::parseValue(*bytes);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  const JSONValue::Object& cache = *parsed->objectValue();
  auto at = [&cache](std::string_view key) -> const JSONValue* {
    auto found = cache.find(key);
    return found == cache.end() ? nullptr : &found->second;
  };
  // The settings went through JSON as decimals, so they are compared with a tolerance: a cached
  // -35.004 matches -35, while -35.5 does not. A missing or non-numeric key never matches.
  auto near = [&at](std::string_view key, double expected) {
    const JSONValue* value = at(key);
    std::optional<double> number = value ? value->numericValue() : std::nullopt;
    return number && std::fabs(*number - expected) < 0.01;
  };
  const JSONValue* frame = at("frame");
  // Only intervals on the session's timeline are usable; a cache without this mark could hold
  // times counted from another zero point.
  if (frame == nullptr || frame->stringValue() == nullptr || *frame->stringValue() != "session") {
    return std::nullopt;
  }
  const JSONValue* version = at("version");
  // A version that is absent or not a number also fails this comparison, because an empty optional
  // never equals a value.
  if (version == nullptr || version->numericValue() != static_cast<double>(kCacheVersion)) {
    return std::nullopt;
  }
  if (!near("noise_db", noise) || !near("min_silence", shortest)) return std::nullopt;
  const JSONValue* intervals = at("intervals");
  if (intervals == nullptr || intervals->arrayValue() == nullptr || !identity) return std::nullopt;
  const JSONValue* fingerprint = at("audio_fingerprint");
  if (fingerprint == nullptr || fingerprint->arrayValue() == nullptr) return std::nullopt;
  std::vector<std::int64_t> numbers;
  for (const JSONValue& element : *fingerprint->arrayValue()) {
    if (std::optional<double> n = element.numericValue()) {
      numbers.push_back(static_cast<std::int64_t>(*n));
    }
  }
  // Length, order and values must all agree with the recording's present identity. Elements that
  // are not numbers were skipped above, which leaves the list too short to match.
  if (numbers != std::vector<std::int64_t>(identity->begin(), identity->end())) {
    return std::nullopt;
  }
  // An empty list is a valid hit meaning "no silence", distinct from nullopt, which means "measure
  // again".
  std::vector<SilenceInterval> out;
  for (const JSONValue& element : *intervals->arrayValue()) {
    const JSONValue::Array* pair = element.arrayValue();
    // One malformed pair rejects the whole cache, since a partial list would pass for a complete
    // measurement.
    if (pair == nullptr || pair->size() < 2) return std::nullopt;
    std::optional<double> start = (*pair)[0].numericValue();
    std::optional<double> end = (*pair)[1].numericValue();
    if (!start || !end) return std::nullopt;
    out.push_back({*start, *end});
  }
  return out;
}

// Writes the keys that `cachedSilence` checks, so a change to either must be made in both; `audio`
// is the one key that is not read back. A change in how silence is measured needs a new
// `kCacheVersion`, or old results would go on being accepted.
void writeCache(platform::FileSystem& fs, const std::string& audioPath,
                const ResplitPipeline::FileIdentity& identity, double noise, double shortest,
                const std::vector<SilenceInterval>& intervals) {
  JSONValue::Array fingerprint;
  for (std::int64_t n : identity) fingerprint.push_back(JSONValue::integer(n));
  JSONValue::Array list;
  for (const SilenceInterval& interval : intervals) {
    list.push_back(
        JSONValue::array({JSONValue::number(interval.start), JSONValue::number(interval.end)}));
  }
  const JSONValue::Object cache{{"audio", JSONValue::string(audioPath)},
                                {"audio_fingerprint", JSONValue::array(std::move(fingerprint))},
                                {"frame", JSONValue::string("session")},
                                {"noise_db", JSONValue::number(noise)},
                                {"min_silence", JSONValue::number(shortest)},
                                {"intervals", JSONValue::array(std::move(list))},
                                {"version", JSONValue::integer(kCacheVersion)}};
  auto text = json::write(cache, json::WritePolicy::canonical());
  if (!text) return;
  // The cache only saves a second measurement; a failed write costs nothing
  // else.
  (void)platform::writeFileAtomically(fs, audioPath + std::string(kCacheSuffix), *text);
}

}  // namespace

// Answers from the cache when it fits, otherwise measures and stores the result. Failing to open
// the recording, its offsets or its samples returns an empty list before the cache is written, so
// a later run tries again. A recording with fewer than two audio tracks is a real result, and its
// empty list is cached.
std::vector<SilenceInterval> ResplitPipeline::micSilence(const std::string& audioPath,
                                                         platform::FileSystem& fs,
                                                         platform::Environment& env) {
  const double noise = environmentDouble("KLOVI_MIC_VAD_NOISE_DB", -35, env);
  const double shortest = environmentDouble("KLOVI_MIC_VAD_MIN_SILENCE_SECONDS", 1, env);
  // Taken before the audio is read: if the recording is replaced during the measurement, the cache
  // carries the old identity and is refused next time. Without an identity the cache is neither
  // accepted nor written.
  const std::optional<FileIdentity> identity = regularFileIdentity(fs, audioPath);
  if (auto cached =
          cachedSilence(fs, audioPath + std::string(kCacheSuffix), identity, noise, shortest)) {
    return *cached;
  }
  auto source = TrackSource::open(fs, audioPath);
  if (!source) return {};
  std::vector<SilenceInterval> intervals;
  if (source->audioTracks().size() >= 2) {
    auto offsets = trackStartOffsets(fs, audioPath);
    if (!offsets) return {};
    auto samples = source->samples(1);
    if (!samples) return {};
    for (SilenceInterval interval :
         silenceIntervals(*samples, kSpeechSampleRate, noise, shortest)) {
      // Measured times count from the track's own start, and the offset moves them to the
      // session's timeline. With an offset of 0.5 s, silence from 4 to 9 becomes 4.5 to 9.5.
      intervals.push_back({interval.start + offsets->second, interval.end + offsets->second});
    }
  }
  if (identity) writeCache(fs, audioPath, *identity, noise, shortest, intervals);
  return intervals;
}

// Runs up to three filters in a fixed order, each on what the one before left, and logs a count
// only when something was dropped. The input list is not changed. The hallucination filter has no
// switch here; the other two can be turned off through the environment.
std::vector<Segment> ResplitPipeline::clean(const std::vector<Segment>& segments,
                                            const std::string& audioPath, std::string_view label,
                                            const SilenceProvider& silence,
                                            platform::FileSystem& fs, platform::Environment& env,
                                            const Log& log) {
  std::vector<Segment> kept = hallucinationFilter(segments);
  // The subtraction is unsigned and relies on the filter never returning more segments than it was
  // given; the same holds for the two counts below.
  if (const std::size_t dropped = segments.size() - kept.size(); dropped > 0) {
    log(fmt::format("hallucination filter dropped {} segment(s) {}", dropped, label));
  }
  if (environmentFlag("KLOVI_DEDUP_CROSS_TRACK", true, env)) {
    const std::size_t before = kept.size();
    kept = crossTrackDedup(kept, std::nullopt, std::nullopt, env);
    if (const std::size_t dropped = before - kept.size(); dropped > 0) {
      log(fmt::format("cross-track dedup dropped {} bleed segment(s) {}", dropped, label));
    }
  }
  // Checked before the intervals are fetched, so a disabled filter also saves decoding and
  // measuring the audio.
  if (!environmentFlag("KLOVI_MIC_VAD_ENABLED", true, env)) return kept;
  const std::vector<SilenceInterval> intervals =
      silence ? silence() : micSilence(audioPath, fs, env);
  const std::size_t before = kept.size();
  kept = MicVAD::dropSilentMicSegments(kept, intervals, std::nullopt, env);
  if (const std::size_t dropped = before - kept.size(); dropped > 0) {
    log(fmt::format("mic-VAD dropped {} silent-mic me-segment(s) {}", dropped, label));
  }
  return kept;
}

}  // namespace klovi::engine
