/*
 * Builds the text a resplit leaves in the usage ledger: an id for a piece's marker, a line for a
 * piece, and a line for the split as a whole. The functions here keep no state, so the same
 * arguments give the same text. pieceLine takes its timestamp ready-made, in the whole seconds
 * that pieceTimestamp yields, and leaves the layout to segmentsUsageLine, while splitLine lays out
 * its JSON itself.
 */
#include "klovi/engine/resplit_ledger.h"

#include <fmt/format.h>

#include <cmath>

#include "klovi/engine/usage_line.h"

namespace klovi::engine {

std::string ResplitLedger::markerId(std::int64_t runStart, std::int32_t pid, std::int64_t index) {
  // The index counts from zero and the id from one: run start 1700000000, pid 42 and index 0 give
  // SPLIT_1700000000_42_1.
  return fmt::format("SPLIT_{}_{}_{}", runStart, pid, index + 1);
}

std::int64_t ResplitLedger::pieceTimestamp(double start, std::optional<double> sourceStartedAt,
                                           std::chrono::system_clock::time_point now) {
  const double current = std::chrono::duration<double>(now.time_since_epoch()).count();
  if (sourceStartedAt && std::isfinite(*sourceStartedAt) && *sourceStartedAt >= 0 &&
      std::isfinite(start) && start >= 0) {
    // A start in milliseconds, or one that lies ahead of now, is no
    // recording time: the line is stamped when it is written.
    const double t = *sourceStartedAt + start;
    // A recording begun at 1700000000 with a piece at 90.5 gives 1700000090, as the fraction is
    // cut off and not rounded.
    if (t < 1e12 && t <= current) return static_cast<std::int64_t>(std::trunc(t));
  }
  return static_cast<std::int64_t>(std::trunc(current));
}

std::string ResplitLedger::pieceLine(const std::vector<Segment>& segments,
                                     const std::string& sourceAudio, std::int64_t timestamp,
                                     const PieceLanding& landing, const std::string& summaryWord,
                                     const std::string& marker,
                                     const std::optional<std::string>& fallbackFrom,
                                     const std::optional<std::string>& provider,
                                     const std::optional<std::string>& model) {
  // A piece's line is a recording's line over the piece's segments; its
  // duration is their span, as the audio is the whole recording.
  UsageLineOptions options;
  // A queued piece has no target in its line; its status word below becomes "queued" instead of
  // "ok".
  if (!landing.queued) options.target = landing.target;
  options.marker = marker;
  options.source = "split";
  options.fallbackFrom = fallbackFrom;
  // The model goes in only together with a provider; a model given alone is dropped.
  if (provider) {
    options.summaryProvider = provider;
    options.summaryModel = model;
  }
  std::optional<std::string> audio;
  if (!sourceAudio.empty()) audio = sourceAudio;
  return segmentsUsageLine(segments, audio, timestamp, landing.queued ? "queued" : "ok",
                           summaryWord, options);
}

std::string ResplitLedger::splitLine(std::int64_t timestamp,
                                     const std::optional<std::string>& sourceNote,
                                     const std::string& sourceAudio,
                                     const std::optional<std::string>& sourceMarker,
                                     std::int64_t pieces, bool archived) {
  // The doubled braces are fmt's escape for a single one. The object stays open after this call,
  // so further fields must be appended before the last append, which closes it.
  std::string line = fmt::format(
      "{{\"ts\":{},\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
      "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
      "\"status\":\"ok\",\"summary\":\"ok\"",
      timestamp);
  appendStringField("target", sourceNote, line);
  if (!sourceAudio.empty()) appendStringField("audio", sourceAudio, line);
  appendStringField("marker", sourceMarker, line);
  // A negative count is written as 0.
  line += fmt::format(",\"event\":\"split\",\"pieces\":{},\"archived\":{}}}",
                      pieces < 0 ? 0 : pieces, archived ? "true" : "false");
  return line;
}

}  // namespace klovi::engine
