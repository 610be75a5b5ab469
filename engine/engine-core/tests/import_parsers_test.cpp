// ImportParsers: format detection and the five parsers, on caption files
// and transcripts written the way real tools write them (cue settings,
// styles, notes, identifiers, voice tags, odd numbering, overlapping and
// out-of-order cues, Windows line ends, byte order marks), and the
// hand-written matchers checked against ICU's own regular expression engine
// on many generated texts.
#include "klovi/engine/import_parsers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "klovi/json/writer.h"
#include "support/import_regex_reference.h"
#include "support/line_ends.h"

namespace klovi::engine {
namespace {

namespace reference = testing::reference;
using testing::withCr;
using testing::withCrlf;

// Each segment as one canonical JSON line, so a difference reads plainly.
std::vector<std::string> lines(const std::vector<Segment>& segments) {
  // A segment that cannot be written becomes a visible placeholder, so the number of lines still
  // equals the number of segments.
  std::vector<std::string> out;
  for (const Segment& s : segments) {
    out.push_back(json::write(s.raw(), json::WritePolicy::canonical()).value_or("<unwritable>"));
  }
  return out;
}

// A failed parse becomes a single line starting with "error: ". Tables can then list failures and
// segments in the same type, and a failure is never mistaken for an empty result.
std::vector<std::string> lines(
    const std::expected<std::vector<Segment>, ImportParsers::ParseError>& parsed) {
  if (!parsed) return {"error: " + parsed.error().message};
  return lines(*parsed);
}

// Expected segments pass through the same writer as parsed ones, so the tests compare content and
// do not depend on how the JSON is spelled. Leaving out the speaker stands for a segment without
// one.
std::string seg(double start, double end, const std::string& text,
                const std::string& speaker = "") {
  return lines({reference::segment(start, end, text, speaker)})[0];
}

// Four cues, of which three give segments: the one holding only `<i></i>` has no text once its
// tags are gone. The header lines, the STYLE block and the NOTE block have no timing line and must
// not leak into a cue.
const std::string kWebVtt =
    "WEBVTT - Weekly sync\n"
    "Kind: captions\n"
    "Language: en\n"
    "\n"
    "STYLE\n"
    "::cue {\n"
    "  color: yellow;\n"
    "}\n"
    "\n"
    "NOTE This file was exported\n"
    "from the meeting tool.\n"
    "\n"
    "intro\n"
    "00:00:01.000 --> 00:00:04.500 align:start position:10%\n"
    "<v Ana Lima>We ship on <b>Friday</b>.</v>\n"
    "\n"
    "2\n"
    "00:00:05.250 --> 00:00:07.000 line:0\n"
    "Bob: and the vendor\n"
    "calls Ana.\n"
    "\n"
    "00:00:08.000 --> 00:00:09.000\n"
    "<i></i>\n"
    "\n"
    "00:00:10.000 --> 00:00:12.000\n"
    "<c.yellow>Plain   caption</c>\n";

// The speaker comes from a voice tag in the first cue and from the "Bob:" prefix in the second.
// Lines of one cue are joined with a space, and runs of spaces shrink to one.
const std::vector<std::string> kWebVttSegments = {
    seg(1, 4.5, "We ship on Friday.", "Ana Lima"),
    seg(5.25, 7, "and the vendor calls Ana.", "Bob"),
    seg(10, 12, "Plain caption"),
};

// Timings without hours may run past 59 minutes: 61:00.000 is read as 3660 seconds. The voice tag
// with a class, `<v.loud Ana>`, is removed without giving a speaker, unlike the plain `<v Ana
// Lima>` above.
const std::string kMinuteWebVtt =
    "WEBVTT\n"
    "\n"
    "NOTE timings without hours\n"
    "\n"
    "STYLE\n"
    "::cue(.loud) { font-weight: bold }\n"
    "\n"
    "cue-1\n"
    "00:01.000 --> 00:04.500\n"
    "Hello from the first minute.\n"
    "\n"
    "cue-2\n"
    "01:02.250 --> 01:05.000 align:middle\n"
    "<v.loud Ana>Later on.\n"
    "\n"
    "61:00.000 --> 61:01.000\n"
    "Past the hour.\n";

// The index lines read 1, 7, 3 and 12, the last with spaces around it. They mark where a cue
// begins, but their values neither sort nor filter anything.
const std::string kSrt =
    "1\n"
    "00:00:01,000 --> 00:00:03,000\n"
    "Ana: Good morning.\n"
    "\n"
    "7\n"
    "00:00:02,500 --> 00:00:04,000 X1:40 X2:600\n"
    "<i>Overlapping</i> line\n"
    "second line\n"
    "\n"
    "3\n"
    "00:00:00.500 --> 00:00:01,000\n"
    "Out of order, period before the milliseconds.\n"
    "\n"
    "\n"
    "  12  \n"
    "01:00:00,000 --> 01:00:02,000\n"
    "<v Bob>Voice tags are only removed.</v>\n";

// Segments stay in file order, so the cue at 0.5 seconds comes third and the overlap at 2.5 is
// kept. A voice tag gives no speaker in SRT; only the "Ana:" prefix does.
const std::vector<std::string> kSrtSegments = {
    seg(1, 3, "Good morning.", "Ana"),
    seg(2.5, 4, "Overlapping line second line"),
    seg(0.5, 1, "Out of order, period before the milliseconds."),
    seg(3600, 3602, "Voice tags are only removed."),
};

// A part that cannot be read counts as zero while the others still count: "abc:10" is 10, "1:02:
// 3" loses its last part because of the space and gives 3720, and a number too large to hold also
// becomes 0. Signs are accepted, so "+1:-1:2" is 3600 - 60 + 2 = 3542. More than three parts give
// 0 for the whole text.
TEST(ImportParsersTimestampTest, ReadsClockTextsAndPlainNumbers) {
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"1:02:03,5", 3723.5}, {"05:30", 330},
      {"12.5", 12.5},        {" \t00:01.250 ", 1.25},
      {"abc:10", 10},        {"+1:-1:2", 3602 - 60},
      {"1:2:3:4", 0},        {"", 0},
      {"00:00:01,000", 1},   {"x", 0},
      {"1:02: 3", 3720},     {"99999999999999999999:1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ImportParsers::parseTimestamp(c.text), c.seconds) << c.text;
  }
}

// A carriage return followed by a line feed is one line end, not two. A line end closes a line
// without opening another, so "b\n" adds no empty last line, "\r\n" is one empty line and empty
// text has no lines.
TEST(ImportParsersTimestampTest, SplitsLinesAtEveryKindOfLineEnd) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(ImportParsers::splitLines("a\nb\r\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(ImportParsers::splitLines("a\n\nb\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(ImportParsers::splitLines("\r\n"), (Lines{""}));
  EXPECT_EQ(ImportParsers::splitLines(""), Lines{});
}

// The content decides first and the file name only when the content does not: SRT text named
// `talk.vtt` is still srt. One speaker header is too little for otter, so the name `notes.srt`
// wins there, while two headers are enough. The extension is matched without regard to case.
TEST(ImportParsersDetectTest, NamesTheFormatOfRealLookingFiles) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> path;
    const char* format;
  } cases[] = {
      {"webvtt", kWebVtt, "/in/talk.txt", "vtt"},
      {"webvtt minutes", kMinuteWebVtt, std::nullopt, "vtt"},
      {"webvtt header alone", "\n\n  WEBVTT\n\nhello\n", std::nullopt, "vtt"},
      {"header word must end", "WEBVTTX\nhello\n", std::nullopt, "plain"},
      {"header then a format character", "WEBVTT\xEF\xBB\xBFx\nhello\n", std::nullopt, "plain"},
      {"header then a combining mark", "WEBVTT\xCC\x81\nhello\n", std::nullopt, "plain"},
      {"header then a hyphen", "WEBVTT-x\nhello\n", std::nullopt, "vtt"},
      {"webvtt timings without header", "00:00:01.000 --> 00:00:02.000\nhi\n", std::nullopt, "vtt"},
      {"webvtt minute timings without header", "00:01.000 --> 00:02.000\nhi\n", std::nullopt,
       "vtt"},
      {"srt", kSrt, "/in/talk.vtt", "srt"},
      {"srt without index lines", "00:00:01,000 --> 00:00:02,000\nhi\n", std::nullopt, "srt"},
      {"otter", "Ana Lima 0:05\nHello.\n\nBob 1:02:03\nHi.\n", std::nullopt, "otter"},
      {"one speaker header", "Ana Lima 0:05\nHello.\n", "/in/notes.srt", "srt"},
      {"json object", R"({"segments":[{"text":"hi"}]})", std::nullopt, "json"},
      {"json list", " \n[{\"text\":\"hi\",\"start\":1}]", std::nullopt, "json"},
      {"json list without text", R"([{"words":"hi"}])", std::nullopt, "plain"},
      {"json list without text by name", R"([{"words":"hi"}])", "/in/a.JSON", "json"},
      {"bracketed sound cue", "[music]\nThen we talked.\n", std::nullopt, "plain"},
      {"bracketed sound cue by name", "[music]\nThen we talked.\n", "/in/a.vtt", "vtt"},
      {"empty", "", "/in/empty.txt", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportParsers::detectFormat(c.text, c.path), c.format) << c.name;
    // Windows line ends must not change the answer, in every case of the table.
    EXPECT_EQ(ImportParsers::detectFormat(withCrlf(c.text), c.path), c.format) << c.name;
    // Runs the reference over the same table, so the two implementations are also held together on
    // inputs chosen by hand, not only on the generated texts at the end.
    EXPECT_EQ(reference::detectFormat(c.text, c.path), c.format) << c.name;
  }
}

TEST(ImportParsersWebVttTest, ReadsCuesWithSettingsStylesNotesAndIdentifiers) {
  EXPECT_EQ(lines(ImportParsers::parse(kWebVtt, "vtt")), kWebVttSegments);
}

TEST(ImportParsersWebVttTest, MinuteOnlyTimingsKeepTheirStartTimes) {
  EXPECT_EQ(
      lines(ImportParsers::parse(kMinuteWebVtt, "vtt")),
      (std::vector<std::string>{seg(1, 4.5, "Hello from the first minute."),
                                seg(62.25, 65, "Later on."), seg(3660, 3661, "Past the hour.")}));
}

TEST(ImportParsersWebVttTest, BodyRunsOnWhereNoBlankLineEndsIt) {
  // Without a blank line between them, the second timing is part of the
  // first cue's text, as the cue pattern reads it.
  const std::string text =
      "WEBVTT\n00:01.000 --> 00:02.000\nNote: bring slides\n"
      "00:03.000 --> 00:04.000\nsecond\n";
  // The "Note:" prefix is read as a speaker from the start of the joined text, and the swallowed
  // timing stays in the text as plain words. No blank line is needed after the header either.
  EXPECT_EQ(
      lines(ImportParsers::parseWebVTT(text)),
      (std::vector<std::string>{seg(1, 2, "bring slides 00:03.000 --> 00:04.000 second", "Note")}));
}

TEST(ImportParsersSrtTest, ReadsOddNumberingOverlapsAndOutOfOrderCues) {
  EXPECT_EQ(lines(ImportParsers::parse(kSrt, "srt")), kSrtSegments);
}

// The SRT parser begins a cue at its index line, so a timing line alone yields an empty list and
// no error. WebVTT is different: there the identifier line is optional.
TEST(ImportParsersSrtTest, CuesWithoutIndexLinesGiveNothing) {
  EXPECT_TRUE(ImportParsers::parseSRT("00:00:01,000 --> 00:00:02,000\nhi\n").empty());
}

TEST(ImportParsersLineEndTest, WindowsAndOldMacFilesParseAsTheirLfForm) {
  const struct {
    const char* format;
    std::string text;
  } cases[] = {
      {"vtt", kWebVtt},
      {"vtt", kMinuteWebVtt},
      {"srt", kSrt},
      {"otter", "Ana 0:05\nHello\nthere.\n\nBob 1:00\nHi.\n"},
      {"plain", "First paragraph\nstill first.\n\nSecond.\n"},
      {"json", "{\n\"segments\": [{\"text\": \"hi\", \"start\": 1}]\n}\n"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = lines(ImportParsers::parse(c.text, c.format));
    // Without this, a parser that returned nothing for every variant would pass, since empty
    // equals empty.
    ASSERT_FALSE(expected.empty()) << c.format;
    // Covers Windows and old Mac line ends, a byte order mark before Windows text, and two marks
    // in a row, which must both be dropped.
    for (const std::string& variant :
         {withCrlf(c.text), withCr(c.text), "\xEF\xBB\xBF" + withCrlf(c.text),
          "\xEF\xBB\xBF\xEF\xBB\xBF" + c.text}) {
      EXPECT_EQ(lines(ImportParsers::parse(variant, c.format)), expected) << c.format;
      EXPECT_EQ(ImportParsers::detectFormat(variant, std::nullopt),
                ImportParsers::detectFormat(c.text, std::nullopt))
          << c.format;
      // Parsing must give the same result whether or not the caller normalized the text first.
      EXPECT_EQ(lines(ImportParsers::parse(ImportParsers::normalizedText(variant), c.format)),
                expected)
          << c.format;
    }
  }
}

// Text before the first header is dropped. Bob's header is followed at once by another header, so
// he has no text and gives no segment. Blank lines inside a turn do not end it. Start and end are
// both the header's time, so 10:00 becomes 600 and 600.
TEST(ImportParsersTextTest, SpeakerTextAndPlainParagraphs) {
  EXPECT_EQ(lines(ImportParsers::parseSpeakerText("lost before the first header\n"
                                                  "Ana Lima  0:05  \n  Hello,\n\n   there.\n"
                                                  "Bob 1:02:03\n"
                                                  "Dr. Who 10:00\nTime.\n")),
            (std::vector<std::string>{seg(5, 5, "Hello, there.", "Ana Lima"),
                                      seg(600, 600, "Time.", "Dr. Who")}));
  // A line holding only spaces counts as blank and ends the paragraph. Plain text has no times, so
  // both are 0.
  EXPECT_EQ(lines(ImportParsers::parsePlain("  One\tline \n two.\n \n\n Two.  \n\n")),
            (std::vector<std::string>{seg(0, 0, "One line two."), seg(0, 0, "Two.")}));
}

// Ten items give six segments. A missing end takes the start, and a start given as the text "3" is
// read as a number. Speaker 0 counts as none while 7 becomes "7". Texts that are not strings are
// written out: null as "None", 3.0 as "3.0", true as "1". Blank texts, items without `text` and
// items that are not objects are skipped.
TEST(ImportParsersJsonTest, ReadsItemsLeniently) {
  const std::string text = R"({"segments":[
      {"start": 1, "end": 2.5, "text": " Hi ", "speaker": "Ana"},
      {"start": "3", "text": "no end", "speaker": 0},
      {"text": null, "speaker": 7},
      {"text": 3.0}, {"text": 4}, {"text": true},
      {"start": 9, "text": "   "},
      {"words": "skipped"}, {}, "not an item"
  ]})";
  EXPECT_EQ(lines(ImportParsers::parse(text, "json")),
            (std::vector<std::string>{seg(1, 2.5, "Hi", "Ana"), seg(3, 3, "no end"),
                                      seg(0, 0, "None", "7"), seg(0, 0, "3.0"), seg(0, 0, "4"),
                                      seg(0, 0, "1")}));
  // An end before the start is passed on as it is, neither swapped nor raised.
  EXPECT_EQ(lines(ImportParsers::parse(R"([{"text":"a","start":1.5,"end":0.5}])", "json")),
            (std::vector<std::string>{seg(1.5, 0.5, "a")}));
}

// An object without a usable `segments` list is an empty result, but a bare string or number is an
// error. A start given as text must be a plain number: " 2 " is accepted, while the clock text
// "1:05" fails the whole parse. It fails even though that item's text is empty, so the times are
// converted before empty items are dropped.
TEST(ImportParsersJsonTest, ShapesAndValuesThatFail) {
  const struct {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {R"({"segments":"none"})", {}},
      {R"({"items":[{"text":"a"}]})", {}},
      {R"("just text")", {"error: JSON input must be an object with `segments` or a list"}},
      {"12", {"error: JSON input must be an object with `segments` or a list"}},
      {R"([{"start":"1:05","text":""}])", {"error: could not convert string to float: 1:05"}},
      {R"([{"start":" 2 ","text":"ok"}])", {seg(2, 2, "ok")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines(ImportParsers::parse(c.text, "json")), c.expected) << c.text;
  }
  auto malformed = ImportParsers::parse("{\"segments\": [", "json");
  ASSERT_FALSE(malformed.has_value());
  // Only the beginning is checked, as the rest is the message about the malformed JSON. An unknown
  // format uses the same kind of error.
  EXPECT_TRUE(malformed.error().description().starts_with("invalidJSON(\""))
      << malformed.error().description();
  auto unknown = ImportParsers::parse("x", "docx");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().description(), "invalidJSON(\"unknown format: docx\")");
  // Quotes, line feeds and backslashes in a message are escaped, so a description stays on one
  // line with clear ends.
  EXPECT_EQ(ImportParsers::ParseError{"say \"hi\"\n\\"}.description(),
            "invalidJSON(\"say \\\"hi\\\"\\n\\\\\")");
}

// ---- the hand-written matchers against ICU ----

// Pieces of caption files, transcripts and the characters that trip
// matchers: other line terminators, Unicode spaces and digits, marks.
const std::vector<std::string> kPieces = {
    "WEBVTT",
    "WEBVTT - x",
    "WEBVTTx",
    "NOTE note",
    "STYLE",
    "::cue { color: red }",
    "1",
    "42",
    " 7 ",
    "",
    "",
    "",
    "   ",
    "\t",
    "00:00:01.000 --> 00:00:04.000",
    "00:01.000 --> 00:04.500",
    "1:02:03.456 --> 1:02:04.000 a:b",
    "00:00:01,000 --> 00:00:02,500",
    "00:00:03.000-->00:00:04.000",
    "0:00:01,5 --> 0:00:02,000",
    "00:00:05,000  -->  00:00:06,000 X1:40",
    "123:00:00.000 --> 124:00:00.000",
    "00:00:01.000 -->\n00:00:02.000",
    "\xD9\xA0\xD9\xA0:\xD9\xA0\xD9\xA1.\xD9\xA0\xD9\xA0\xD9\xA0 --> 00:02.000",
    "Hello there",
    "<v Ana>Hi</v>",
    "<v.loud Ana>Hey",
    "<v  >x",
    "<v\tBo>y</v>  ",
    "<i>it</i>",
    "Bob: we ship",
    "Note: bring slides",
    "<b></b>",
    "\xC3\xBCn\xC3\xAF text",
    "a < b > c",
    "<>",
    "<v>",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNO: long name",
    "Ana Lima 0:05",
    "Bob 1:02:03",
    "ANA 12:30 ",
    "Speaker 1 00:12",
    "Dr. O'Neil-Smith 10:00",
    "A B C D E 1:00",
    "Ana 1:234",
    "\xE2\x80\xA8",
    "\xC2\x85",
    "\x0B",
    "\x0C",
    "\xC2\xA0",
    "\xE3\x80\x80",
    "x\xCC\x81",
    "{\"segments\":[]}",
    "[",
    "-->",
    "\xF0\x9F\x98\x80 emoji",
    "\xEF\xBB\xBF",
    "\xE2\x80\x8D",
    "\xCC\x81",
};

// Takes remainders of the raw generator output instead of using a standard distribution. The
// standard fixes the numbers of `std::mt19937` but not those of the distributions, so the same
// seed gives the same texts with every library.
std::string randomDocument(std::mt19937& random) {
  // The line feed is listed three times so that half of the joins are plain line ends. The empty
  // join glues pieces together, which makes words such as a header running straight into the next
  // piece.
  static const char* const kJoins[] = {"\n", "\n", "\n", "\n\n", " ", ""};
  std::string text;
  const int count = 1 + static_cast<int>(random() % 24);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += kJoins[random() % std::size(kJoins)];
    text += kPieces[random() % kPieces.size()];
  }
  // About half of the texts end in an extra line end, so that both endings are met.
  if (random() % 2) text += "\n";
  return text;
}

TEST(ImportParsersReferenceTest, MatchersAgreeWithIcuOnGeneratedTexts) {
  std::mt19937 random(20250101);  // fixed: every run checks the same texts
  for (int i = 0; i < 3000; ++i) {
    const std::string text = randomDocument(random);
    // Prints the text with its control characters escaped, so a failing case can be copied from
    // the output. The checks below are ASSERTs, which stop at the first text that differs.
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(lines(ImportParsers::parseWebVTT(text)), lines(reference::parseWebVTT(text)));
    ASSERT_EQ(lines(ImportParsers::parseSRT(text)), lines(reference::parseSRT(text)));
    ASSERT_EQ(lines(ImportParsers::parsePlain(text)), lines(reference::parsePlain(text)));
    // No path is given, so a file name cannot hide a difference in how the content is judged.
    ASSERT_EQ(ImportParsers::detectFormat(text, std::nullopt),
              reference::detectFormat(text, std::nullopt));
    // Tries each line on its own as a speaker header, which shows differences that a whole
    // document would blur. The lines are views into `text`, which outlives the loop.
    for (std::string_view line : ImportParsers::splitLines(text)) {
      const std::string trimmed(platform::unicode::trimWhiteSpace(line));
      const auto expected = reference::speakerHeader(trimmed);
      // A header without text gives no segment, so a line "x" is added as its text. One segment
      // then means that the line was taken as a header, and none means that it was not.
      const std::vector<std::string> got = lines(ImportParsers::parseSpeakerText(trimmed + "\nx"));
      ASSERT_EQ(got.size(), expected ? 1u : 0u) << trimmed;
      if (expected) {
        // The reference gives the name and the time as raw text. The time is converted by the
        // parser's own parseTimestamp, so this compares only where the header was split, not how
        // the time is read.
        ASSERT_EQ(got[0], seg(ImportParsers::parseTimestamp(expected->second),
                              ImportParsers::parseTimestamp(expected->second), "x",
                              std::string(platform::unicode::trimWhiteSpace(expected->first))));
      }
    }
  }
}

}  // namespace
}  // namespace klovi::engine
