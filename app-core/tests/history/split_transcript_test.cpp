// The split editor's readers and texts: the transcript file (strict JSON,
// the JSON5 fallback, the size cap, links and folders refused), the usable
// segments, the resplit script's candidates answer after its progress
// lines, and the time, length, speaker, reason and archive texts.
#include "klovi/app/history/split_transcript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "klovi/app/history/split_candidates_parser.h"
#include "klovi/app/history/split_format.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

// (start, end, text) of each segment, or "none" for no list at all.
std::string describe(const std::optional<std::vector<SplitSegment>>& segments) {
  // No list at all must read differently from an empty one: a missing list gives "none", while a
  // list with no segments gives "", and both outcomes are expected below.
  if (!segments) return "none";
  std::string out;
  for (const SplitSegment& s : *segments) {
    // The casts drop the fraction, so a start of 1.5 prints as 1. Expected strings therefore pin
    // whole seconds only, and the speaker part appears only when the segment has one.
    out += std::to_string(s.id) + ":" + std::to_string(static_cast<int>(s.start)) + "-" +
           std::to_string(static_cast<int>(s.end)) + " " + s.text +
           (s.speaker ? " (" + *s.speaker + ")" : "") + ";";
  }
  return out;
}

// Whether a list comes back depends on finding an array, not on what it holds. An array whose one
// entry lacks a text still gives an empty list, while an object, a bare number or broken text in
// its place gives none.
TEST(SplitTranscriptTest, DocumentShapes) {
  struct Case {
    const char* name;
    std::string document;
    std::string segments;
  };
  // In the row with hexadecimal and infinite numbers, 0x10 becomes 16, the infinite start drops
  // its segment, and the NaN end falls back to the start, 2. Sorting then puts c (2) before a
  // (16).
  const std::vector<Case> cases = {
      {"an object with segments",
       R"({"language":"en","segments":[{"start":1,"end":2,"text":" hi ","speaker":"me"}]})",
       "0:1-2 hi (me);"},
      {"a bare array", R"([{"start":1,"end":2,"text":"hi"}])", "0:1-2 hi;"},
      {"no usable segment", R"({"segments":[{"start":1}]})", ""},
      {"segments not an array", R"({"segments":{"start":1,"text":"a"}})", "none"},
      {"a number", "3", "none"},
      {"not JSON at all", "{segments: [", "none"},
      {"empty", "", "none"},
      {"JSON5 with a trailing comma", "{\"segments\":[{\"start\":1,\"text\":\"a\"},]}", "0:1-1 a;"},
      {"JSON5 with comments, bare keys and single quotes",
       "// edited by hand\n{segments: [/* first */ {start: +1.5, end: 3., text: 'it\\'s', "
       "speaker: 'others'}],}",
       "0:1-3 it's (others);"},
      {"JSON5 hexadecimal and infinite numbers",
       "[{start: 0x10, text: 'a'}, {start: Infinity, text: 'b'}, {start: 2, end: NaN, text: 'c'}]",
       "0:2-2 c;1:16-16 a;"},
      {"JSON5 left open", "[{start: 1, text: 'a'} /* unfinished", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(SplitTranscript::parse(c.document)), c.segments);
  }
  // Nesting beyond what either reader follows is refused, not recursed into.
  EXPECT_EQ(SplitTranscript::parse(std::string(100000, '[')), std::nullopt);
  // The leading comment is not strict JSON, so this input reaches the JSON5 reader. The brackets
  // are balanced, which leaves the depth, not an unclosed array, as the reason for refusal.
  EXPECT_EQ(
      SplitTranscript::parse("// deep\n" + std::string(100000, '[') + std::string(100000, ']')),
      std::nullopt);
}

// The ids follow the sorted order, not the place in the document. Equal starts keep their document
// order, so "first five" gets id 1 and "second five" id 2.
TEST(SplitTranscriptTest, UnusableSegmentsAreSkippedAndTheRestSortedByStart) {
  const std::string document = R"({"segments":[
    {"start":5,"end":6,"text":"first five"},
    {"start":2,"end":3,"text":"two"},
    {"start":5,"end":7,"text":"second five"},
    {"start":true,"text":"boolean start"},
    {"start":"3","text":"text start"},
    {"start":-1,"text":"negative start"},
    {"start":8,"text":"   \n "},
    {"start":8,"text":4},
    {"start":9,"end":1,"text":"end before start"},
    {"start":10,"text":"no end","speaker":7},
    {"start":11,"end":"12","text":"end as text","speaker":" me "},
    "not an object"
  ]})";
  // Six of the twelve entries survive. A bad start or text drops the whole segment, but a bad end
  // only falls back to the start: start 9 with end 1 gives 9-9. A speaker that is not text is
  // dropped alone, and the spaces around " me " stay, although segment texts are trimmed.
  EXPECT_EQ(describe(SplitTranscript::parse(document)),
            "0:2-3 two;1:5-6 first five;2:5-7 second five;3:9-9 end before start;"
            "4:10-10 no end;5:11-11 end as text ( me );");
}

class SplitTranscriptFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_.path() + "/" + name; }
  std::optional<std::vector<SplitSegment>> load(const std::string& name) {
    // The real file system is used, so the links, folders and pipes made in these tests are real
    // ones.
    return SplitTranscript::load(platform::FileSystem::posix(), path(name));
  }
  klovi::testing::TempDir dir_;
};

TEST_F(SplitTranscriptFileTest, ReadsAFileUpToTheCap) {
  const std::string head = R"({"segments":[{"start":0,"text":"a"}]})";
  // The padding brings the file to exactly kReadCap bytes. Trailing spaces are valid JSON, so size
  // is the only thing that differs between the two files.
  std::string whole = head + std::string(SplitTranscript::kReadCap - head.size(), ' ');
  klovi::testing::writeFile(path("cap.json"), whole);
  EXPECT_EQ(describe(load("cap.json")), "0:0-0 a;");
  whole += ' ';
  klovi::testing::writeFile(path("over.json"), whole);
  // Reading just the first kReadCap bytes would lose one space and still parse, so an empty result
  // shows that an oversized file is refused, not cut.
  EXPECT_EQ(load("over.json"), std::nullopt);
}

TEST_F(SplitTranscriptFileTest, LinksFoldersAndMissingFilesGiveNothing) {
  klovi::testing::writeFile(path("good.json"), R"([{"start":1,"text":"a"}])");
  // These setup steps must be asserted: if one failed, its path would be missing, and a missing
  // file gives the same empty result as a refused one.
  ASSERT_EQ(::symlink(path("good.json").c_str(), path("link.json").c_str()), 0);
  ASSERT_EQ(::mkdir(path("folder.json").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
  // Loading the target directly shows that its content is good, so the link below is refused for
  // being a link.
  EXPECT_EQ(describe(load("good.json")), "0:1-1 a;");
  EXPECT_EQ(load("link.json"), std::nullopt);
  EXPECT_EQ(load("folder.json"), std::nullopt);
  EXPECT_EQ(load("fifo.json"), std::nullopt);  // and it does not wait for a writer
  EXPECT_EQ(load("missing.json"), std::nullopt);
}

TEST(SplitCandidatesParserTest, TheAnswerIsTheLastLineThatIsNotBlank) {
  const std::string answer =
      R"({"candidates":[{"t":12.5},{"t":-1},{"t":"3"},7,{"t":40,"reason":"dialogue:'bye'","score":0.7}]})";
  const auto parsed = SplitCandidatesParser::parse(
      "[resplit] measuring silences\nstep 2\nstep 3\n" + answer + "\n\n \t\n");
  ASSERT_TRUE(parsed.has_value());
  // Of the five entries only 12.5 and 40 remain; the negative time, the time as text and the bare
  // 7 are dropped. A missing reason becomes "" and a missing score 0.
  EXPECT_EQ(parsed->candidates,
            (std::vector<SplitCandidate>{{12.5, "", 0}, {40, "dialogue:'bye'", 0.7}}));
  EXPECT_EQ(parsed->durationSeconds, 0);
  EXPECT_EQ(parsed->segments, std::nullopt);

  // The parser does not search backwards for an answer: one progress line after it becomes the
  // last line, and the parse fails.
  EXPECT_EQ(SplitCandidatesParser::parse(answer + "\n[resplit] done\n"), std::nullopt);
  EXPECT_EQ(SplitCandidatesParser::parse(""), std::nullopt);
  EXPECT_EQ(SplitCandidatesParser::parse("\n  \n"), std::nullopt);
  EXPECT_EQ(SplitCandidatesParser::parse(R"({"duration_seconds":3})"), std::nullopt);
  EXPECT_EQ(SplitCandidatesParser::parse(R"({"candidates":{}})"), std::nullopt);
  EXPECT_EQ(SplitCandidatesParser::parse(R"([{"candidates":[]}])"), std::nullopt);
  // The answer line is strict JSON.
  EXPECT_EQ(SplitCandidatesParser::parse("{candidates: []}"), std::nullopt);
}

TEST(SplitCandidatesParserTest, DurationScoresAndSegments) {
  struct Case {
    std::string answer;
    double duration;
    std::string segments;
  };
  // An unusable duration becomes 0 without failing the answer. Segments that are not an array give
  // no list, an empty array gives an empty list, and usable ones are sorted and renumbered as in a
  // transcript file.
  const std::vector<Case> cases = {
      {R"({"candidates":[],"duration_seconds":75.5})", 75.5, "none"},
      {R"({"candidates":[],"duration_seconds":-3})", 0, "none"},
      {R"({"candidates":[],"duration_seconds":"75"})", 0, "none"},
      {R"({"candidates":[],"duration_seconds":true})", 0, "none"},
      {R"({"candidates":[],"segments":"none"})", 0, "none"},
      {R"({"candidates":[],"segments":[]})", 0, ""},
      {R"({"candidates":[],"segments":[{"start":4,"text":"b"},{"start":1,"text":"a"}]})", 0,
       "0:1-1 a;1:4-4 b;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto parsed = SplitCandidatesParser::parse(c.answer);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->durationSeconds, c.duration);
    EXPECT_EQ(describe(parsed->segments), c.segments);
  }
  const auto scores = SplitCandidatesParser::parse(
      R"({"candidates":[{"t":1,"score":"high","reason":3},{"t":2,"score":null}]})");
  ASSERT_TRUE(scores.has_value());
  // A wrong type in score or reason falls back to the default and keeps the candidate, unlike a
  // wrong type in t, which drops it.
  EXPECT_EQ(scores->candidates, (std::vector<SplitCandidate>{{1, "", 0}, {2, "", 0}}));
}

TEST(SplitFormatTest, Times) {
  struct Case {
    double seconds;
    const char* clock;
    const char* length;
  };
  // The clock cuts fractions while the length rounds, so 59.5 shows 0:59 but already counts as 60
  // seconds, or 1 min. Likewise 89 / 60 = 1.48 gives 1 min and 90 / 60 = 1.5 gives 2. The huge
  // value is held to 1,000,000,000 seconds: 277777 * 3600 + 46 * 60 + 40.
  const std::vector<Case> cases = {
      {0, "0:00", "0s"},
      {-5, "0:00", "0s"},
      {0.4, "0:00", "0s"},
      {7, "0:07", "7s"},
      {59.4, "0:59", "59s"},
      {59.5, "0:59", "1 min"},
      {59.9, "0:59", "1 min"},
      {75, "1:15", "1 min"},
      {89, "1:29", "1 min"},
      {90, "1:30", "2 min"},
      {3599, "59:59", "60 min"},
      {3600, "1:00:00", "60 min"},
      {3725.5, "1:02:05", "62 min"},
      {std::nan(""), "0:00", "0s"},
      {1e12, "277777:46:40", "16666667 min"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(SplitFormat::clock(c.seconds), c.clock);
    EXPECT_EQ(SplitFormat::length(c.seconds), c.length);
  }
}

TEST(SplitFormatTest, SpeakersReasonsAndTheArchiveLabel) {
  // Matching is exact and by case; an unknown speaker gives an empty text, not the raw value.
  EXPECT_EQ(SplitFormat::speaker("me"), "You");
  EXPECT_EQ(SplitFormat::speaker("others"), "Others");
  EXPECT_EQ(SplitFormat::speaker("Me"), "");
  EXPECT_EQ(SplitFormat::speaker(""), "");
  EXPECT_EQ(SplitFormat::speaker(std::nullopt), "");

  struct Case {
    const char* code;
    const char* text;
  };
  // Single quotes are removed only as a pair, so a lone quote stays as the text itself. Codes of
  // no known form pass through unchanged.
  const std::vector<Case> reasons = {
      {"silence_gap_45s", "45s silence"},
      {"dialogue:'thanks everyone'", "\u201Cthanks everyone\u201D"},
      {"dialogue:moving on", "\u201Cmoving on\u201D"},
      {"dialogue:'", "\u201C'\u201D"},
      {"dialogue:''", "\u201C\u201D"},
      {"topic_shift", "topic_shift"},
      {"", ""},
  };
  for (const Case& c : reasons) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SplitFormat::reason(c.code), c.text);
  }

  EXPECT_EQ(SplitFormat::archiveLabel("/Vault/Meetings/Weekly sync.md"),
            "Archive \u201CWeekly sync\u201D");
  EXPECT_EQ(SplitFormat::archiveLabel("Weekly sync.md"), "Archive \u201CWeekly sync\u201D");
  // Only the last extension is cut, and a leading dot does not start one, so ".hidden" keeps its
  // whole name.
  EXPECT_EQ(SplitFormat::archiveLabel("/Vault/a.b.md"), "Archive \u201Ca.b\u201D");
  EXPECT_EQ(SplitFormat::archiveLabel("/Vault/.hidden"), "Archive \u201C.hidden\u201D");
}

}  // namespace
}  // namespace klovi::app
