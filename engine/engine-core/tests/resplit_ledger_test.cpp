// The usage-ledger lines of a resplit: the exact bytes of piece and split
// lines, the piece time stamp rules and the marker id.
#include "klovi/engine/resplit_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::seg;
using Landing = ResplitLedger::PieceLanding;

// Pins the JSON lines a resplit adds to the usage ledger, byte for byte, so key order, number
// format and left-out keys all count. The piece test feeds segment lists through pieceLine and
// compares the statistics derived from them, while splitLine carries zeros in their place. The
// last two tests cover the values a caller prepares beforehand, the time stamp and the marker id.
// at() turns seconds with a fraction into a clock time; the cast is needed because a floating
// duration doesn't convert to the clock's own by itself.
std::chrono::system_clock::time_point at(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

TEST(ResplitLedgerTest, PieceLinesCarryThePieceStatisticsInTheirFixedOrder) {
  // Words are 3 + 2 + 1 + 1 = 7, with the line break separating "four" and "five". "me" has 2 + 1
  // = 3 words but only 2 seconds of talk, as the segment from 10 to 9 adds no time. The speaker 7
  // is not a string, so "seven" counts in the total and for neither side. The 4.25 seconds of
  // "others" are written as 4.2.
  const std::vector<Segment> speakers = {
      seg(R"({"start":0,"end":4.25,"text":" one two three ","speaker":"others"})"),
      seg(R"({"start":5,"end":7,"text":"four\nfive","speaker":"me"})"),
      seg(R"({"start":10,"end":9,"text":"six","speaker":"me"})"),
      seg(R"({"start":11,"end":12,"text":"seven","speaker":7})"),
  };
  // Starts at 2 and ends at 8, so dur_sec is 6.0: the length of the piece, not the position of its
  // end. Without speakers both sides stay at 0 although there are 3 words.
  const std::vector<Segment> plain = {seg(R"({"start":2,"end":3,"text":"a b"})"),
                                      seg(R"({"start":3.5,"end":8,"text":"c"})")};
  struct Case {
    // Shown by SCOPED_TRACE when a case fails, since the long expected lines look much alike.
    const char* name;
    const std::vector<Segment>* segments;
    Landing landing;
    std::string summary;
    std::string marker;
    // May be given and still not appear: the third case passes all three, but its summary failed,
    // so the line names neither provider nor model.
    std::optional<std::string> fallback, provider, model;
    std::string expected;
  };
  // The cases also show which keys depend on their value: "target" is left out when the landing
  // has no path, "marker" when it is empty, and the two summary keys when there is no provider or
  // model. Quotes in a path are escaped.
  const std::vector<Case> cases = {
      {"written piece with speakers", &speakers, Landing::landed("/v/a \"b\".md"), "ok",
       "SPLIT_1700000000_4242_3", std::nullopt, "openai", "gpt-4o-mini",
       R"({"ts":1700000100,"dur_sec":12.0,"words":7,"words_me":3,"words_others":3,)"
       R"("talk_sec_me":2.0,"talk_sec_others":4.2,"segments":4,"has_speakers":true,)"
       R"("status":"ok","summary":"ok","target":"/v/a \"b\".md","audio":"/r/meeting.m4a",)"
       R"("marker":"SPLIT_1700000000_4242_3","source":"split","summary_provider":"openai",)"
       R"("summary_model":"gpt-4o-mini"})"},
      {"queued piece without speakers", &plain, Landing::queuedForApp(), "skipped", "SPLIT_1_2_1",
       std::nullopt, std::nullopt, std::nullopt,
       R"({"ts":1700000100,"dur_sec":6.0,"words":3,"words_me":0,"words_others":0,)"
       R"("talk_sec_me":0.0,"talk_sec_others":0.0,"segments":2,"has_speakers":false,)"
       R"("status":"queued","summary":"skipped","audio":"/r/meeting.m4a","marker":"SPLIT_1_2_1",)"
       R"("source":"split"})"},
      {"delivered without a path, failed summary keeps no provider", &plain,
       Landing::landed(std::nullopt), "failed", "", "openai", "openai", "m",
       R"({"ts":1700000100,"dur_sec":6.0,"words":3,"words_me":0,"words_others":0,)"
       R"("talk_sec_me":0.0,"talk_sec_others":0.0,"segments":2,"has_speakers":false,)"
       R"("status":"ok","summary":"failed","audio":"/r/meeting.m4a","source":"split"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResplitLedger::pieceLine(*c.segments, "/r/meeting.m4a", 1700000100, c.landing,
                                       c.summary, c.marker, c.fallback, c.provider, c.model),
              c.expected);
  }
}

TEST(ResplitLedgerTest, SplitLineHasFixedStatisticsAndOptionalKeys) {
  // Everything before "event" follows the layout of a piece line, with zeros for the statistics.
  EXPECT_EQ(ResplitLedger::splitLine(1700000200, "/v/All hands.md", "/r/m.m4a", "MARK_1", 3, true),
            R"({"ts":1700000200,"dur_sec":0.0,"words":0,"words_me":0,"words_others":0,)"
            R"("talk_sec_me":0.0,"talk_sec_others":0.0,"segments":0,"has_speakers":false,)"
            R"("status":"ok","summary":"ok","target":"/v/All hands.md","audio":"/r/m.m4a",)"
            R"("marker":"MARK_1","event":"split","pieces":3,"archived":true})");
  // Null target, empty audio path and null marker are left out altogether, and a negative piece
  // count is written as 0.
  EXPECT_EQ(ResplitLedger::splitLine(5, std::nullopt, "", std::nullopt, -2, false),
            R"({"ts":5,"dur_sec":0.0,"words":0,"words_me":0,"words_others":0,)"
            R"("talk_sec_me":0.0,"talk_sec_others":0.0,"segments":0,"has_speakers":false,)"
            R"("status":"ok","summary":"ok","event":"split","pieces":0,"archived":false})");
}

TEST(ResplitLedgerTest, PieceTimestampIsTheRecordingTimeWhenItIsKnownAndPast) {
  // The fraction is there to be dropped: cases that fall back to the current time expect
  // 1700000000.
  const double now = 1700000000.75;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double start;
    // Empty when the start of the recording is not known.
    std::optional<double> startedAt;
    std::int64_t expected;
  };
  // The stamp is recording start plus bucket start, cut to whole seconds: 1699990000 + 600.9 gives
  // 1699990600. A sum beyond now falls back to now, which also catches a start given in
  // milliseconds. A negative bucket start is refused for itself: 1699990000 - 1 would be a usable
  // time in the past.
  const std::vector<Case> cases = {
      {"recording start plus bucket start", 600.9, 1699990000.0, 1699990600},
      {"bucket at 0 is the recording start", 0, 1699990000.5, 1699990000},
      {"unknown recording start", 600, std::nullopt, 1700000000},
      {"milliseconds", 0, 1699990000000.0, 1700000000},
      {"in the future", 100, now, 1700000000},
      {"negative recording start", 0, -5.0, 1700000000},
      {"negative bucket start", -1, 1699990000.0, 1700000000},
      {"infinite recording start", 0, inf, 1700000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResplitLedger::pieceTimestamp(c.start, c.startedAt, at(now)), c.expected);
  }
}

TEST(ResplitLedgerTest, MarkerIdCountsBucketsFromOne) {
  // The last argument is an index from 0, so 2 becomes the third bucket.
  EXPECT_EQ(ResplitLedger::markerId(1700000000, 4242, 2), "SPLIT_1700000000_4242_3");
  EXPECT_EQ(ResplitLedger::markerId(0, 1, 0), "SPLIT_0_1_1");
}

}  // namespace
}  // namespace klovi::engine
