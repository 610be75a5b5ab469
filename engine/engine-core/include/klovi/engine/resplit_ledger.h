// ResplitLedger: the usage-ledger lines of a resplit. Each completed piece
// gets a line shaped like a recording's own ("source":"split"), so the
// recordings library lists it as a recording; after the last piece the
// split itself gets an "event":"split" line with the number of pieces and
// whether the source note was archived. Also the marker id that names a
// piece and the time stamp of a piece's line. Byte forms:
// engine/engine-core/FORMAT.md, "Resplit ledger lines".
//
// Pure functions of their arguments; any thread. The lines are appended
// with appendUsageLine (usage_ledger.h), which adds the line feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "klovi/transcription/segment.h"

namespace klovi::engine {

class ResplitLedger {
 public:
  ResplitLedger() = delete;

  // How a piece ended: written or delivered (with the note's path, when it
  // has one), or queued for the application.
  struct PieceLanding {
    bool queued = false;
    std::optional<std::string> target;  // landed only
    static PieceLanding landed(std::optional<std::string> target) { return {false, target}; }
    static PieceLanding queuedForApp() { return {true, std::nullopt}; }
    friend bool operator==(const PieceLanding&, const PieceLanding&) = default;
  };

  // "SPLIT_<runStart>_<pid>_<index + 1>".
  static std::string markerId(std::int64_t runStart, std::int32_t pid, std::int64_t index);

  // The recording's start plus the bucket start, in whole seconds, when
  // both are known, finite, not negative, and the sum is below 10^12 and not
  // later than `now`; otherwise `now` in whole seconds.
  static std::int64_t pieceTimestamp(double start, std::optional<double> sourceStartedAt,
                                     std::chrono::system_clock::time_point now);

  // The line of one piece: statistics of `segments` (the piece's, re-based),
  // "status" ok or queued, "summary" the summary word, then "target",
  // "audio" and "marker" when not empty, "source":"split", and the summary's
  // fallback and provider keys when the summary succeeded with a known
  // provider. No line feed.
  static std::string pieceLine(const std::vector<Segment>& segments, const std::string& sourceAudio,
                               std::int64_t timestamp, const PieceLanding& landing,
                               const std::string& summaryWord, const std::string& marker,
                               const std::optional<std::string>& fallbackFrom,
                               const std::optional<std::string>& provider,
                               const std::optional<std::string>& model);

  // The split's own line: zero statistics, "target" (the source note) and
  // "marker" (the source marker) when given, "audio" when not empty,
  // "event":"split", "pieces" (never below 0) and "archived". No line feed.
  static std::string splitLine(std::int64_t timestamp, const std::optional<std::string>& sourceNote,
                               const std::string& sourceAudio,
                               const std::optional<std::string>& sourceMarker, std::int64_t pieces,
                               bool archived);
};

}  // namespace klovi::engine
