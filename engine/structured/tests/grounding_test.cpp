/*
 * Checks how StructuredGrounding ties a quote to a transcript, giving a raw range, speaker and
 * stamp, or a reason for refusal. A test builds a grounding from text and a context, then calls
 * ground(). Blocks come from header lines in the text or from an explicit block index carried by
 * the context. The table tests go through expectOutcome(), which reads the matched text back with
 * rawText(). Others query boundaries, lines, blocks and attribution directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/structured/grounding_rejection.h"
#include "klovi/structured/structured_grounding.h"
#include "klovi/structured/transcript_block_index.h"
#include "klovi/structured/transcript_grounding_context.h"

namespace klovi::structured {
namespace {

// A meeting transcript in the form the engine's format verb writes.
const std::string kHeading =
    "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Audio: [[standup.m4a]]_\n\n";
// Repeated phrases here drive the expectations below: "the launch to Friday" comes once in
// mid-sentence and once at a sentence start, and "we review the budget again on Monday" comes
// three times. Rewording a turn can change which occurrence is accepted.
const std::string kMeeting =
    kHeading +
    "**Me** _[00:01:23]_\n"
    "We agreed to move the launch to Friday. The launch to Friday needs a sign-off from legal.\n"
    "\n"
    "**Others** _[00:02:05]_\n"
    "Okay, Dana will draft the release notes by Thursday! \u201CMarketing gets the deck next "
    "week\u201D, said Sam. Zo\u00EB\u2019s na\u00EFve plan is the \uFB01nal answer.\n"
    "\n"
    "**Me** _[00:03:10]_\n"
    "- follow up with the vendor about pricing... Then we review the budget again on Monday? "
    "Yes: we review the budget again on Monday.\n"
    "> Sam asked for the numbers before the review\n"
    "\n"
    "**Others** _[00:04:00]_\n"
    "We review the budget again on Monday, as always.\n"
    "\n";

// What an accepted quote must yield. An empty optional is no wildcard: it demands that the result
// has no speaker or stamp.
struct Grounded {
  std::optional<std::string> speaker;
  std::optional<std::string> stamp;
  std::string matched;  // the raw transcript text the range covers
};

using Expected = std::variant<Grounded, GroundingRejection>;

struct QuoteCase {
  const char* name;
  std::string quote;
  Expected expected;
};

// The range is half-open, so {17, 40} covers 23 positions, 17 to 39. Positions index raw(), which
// is why the text is collected from there and not cut from the source string.
std::string rawText(const StructuredGrounding& grounding, RawRange range) {
  std::string out;
  for (std::int64_t i = range.lowerBound; i < range.upperBound; ++i) {
    out += grounding.raw()[static_cast<std::size_t>(i)];
  }
  return out;
}

// Returns void because the ASSERT macros leave with a plain return. A failed one ends the checks
// of this row, and the caller's loop goes on to the next.
void expectOutcome(const StructuredGrounding& grounding, const QuoteCase& c) {
  const auto result = grounding.ground(c.quote);
  if (const auto* rejection = std::get_if<GroundingRejection>(&c.expected)) {
    ASSERT_FALSE(result.has_value())
        << c.name << ": grounded at \"" << rawText(grounding, result->rawRange) << "\"";
    EXPECT_EQ(rawValue(result.error()), rawValue(*rejection)) << c.name;
    return;
  }
  const Grounded& want = std::get<Grounded>(c.expected);
  ASSERT_TRUE(result.has_value()) << c.name << ": " << rawValue(result.error());
  // The result keeps the caller's wording, capitals and dashes included; the transcript's own
  // wording is reached through rawRange.
  EXPECT_EQ(result->quote, c.quote) << c.name;
  EXPECT_EQ(result->speaker, want.speaker) << c.name;
  EXPECT_EQ(result->stamp, want.stamp) << c.name;
  EXPECT_EQ(rawText(grounding, result->rawRange), want.matched) << c.name;
}

// Speaker and stamp repeat the first three turn headers of kMeeting and must change with them.
Grounded me1(std::string matched) { return {"Me", "00:01:23", std::move(matched)}; }
Grounded others2(std::string matched) { return {"Others", "00:02:05", std::move(matched)}; }
Grounded me3(std::string matched) { return {"Me", "00:03:10", std::move(matched)}; }

TEST(StructuredGrounding, GroundsQuotesInAnEngineTranscript) {
  const StructuredGrounding grounding(kMeeting, TranscriptGroundingContext::engineTranscript());
  // The lower limit counts normalized characters: "the launch to Friday" has 20 and is searched,
  // while "the launch, to Frida" in guillemets comes down to 19 and is tooShort. notFound means
  // the words do not occur, boundary that they occur but at no accepted start, spansBlocks that
  // they run over a turn header. Matched text leaves out marks at its ends but keeps those inside,
  // so a match from "Others" covers the asterisks and stamp behind that word.
  const std::vector<QuoteCase> cases = {
      {"a whole sentence at the turn's start", "We agreed to move the launch to Friday.",
       me1("We agreed to move the launch to Friday")},
      {"other case and punctuation keep the given wording",
       "WE AGREED, to move the launch -- to friday", me1("We agreed to move the launch to Friday")},
      {"exactly 20 normalized characters: the later sentence start wins", "the launch to Friday",
       me1("The launch to Friday")},
      {"starts mid-sentence", "launch to Friday needs a sign-off", GroundingRejection::boundary},
      {"starts inside a word", "eed to move the launch to Friday", GroundingRejection::boundary},
      {"starts after a comma", "Dana will draft the release notes by Thursday",
       GroundingRejection::boundary},
      {"the turn's first words", "Okay, Dana will draft the release notes",
       others2("Okay, Dana will draft the release notes")},
      {"after an exclamation mark and a typographic quote", "Marketing gets the deck next week",
       others2("Marketing gets the deck next week")},
      {"typewriter quotes for typographic ones", "\"Marketing gets the deck next week\"",
       others2("Marketing gets the deck next week")},
      {"decomposed accents and the ligature written out",
       "ZO"
       "E\u0308's NA"
       "I\u0308VE plan is the final answer",
       others2("Zo\u00EB\u2019s na\u00EFve plan is the \uFB01nal answer")},
      {"accents dropped are other letters", "Zoe's naive plan is the final answer",
       GroundingRejection::notFound},
      {"after a list dash", "follow up with the vendor about pricing",
       me3("follow up with the vendor about pricing")},
      {"an ellipsis in place of three dots",
       "Follow up with the vendor about pricing\u2026 then we review the budget",
       me3("follow up with the vendor about pricing... Then we review the budget")},
      {"after a question mark, before an earlier colon occurrence",
       "Then we review the budget again on Monday",
       me3("Then we review the budget again on Monday")},
      {"after a greater-than sign", "Sam asked for the numbers", me3("Sam asked for the numbers")},
      {"runs from one turn across the next header",
       "The launch to Friday needs a sign-off from legal. Others 00:02:05 Okay, Dana",
       GroundingRejection::spansBlocks},
      {"begins with the label's word", "Others 00:02:05 Okay, Dana will draft",
       others2("Others** _[00:02:05]_\nOkay, Dana will draft")},
      {"not in the transcript", "We agreed to move the launch to Saturday",
       GroundingRejection::notFound},
      {"19 normalized characters", "  \u00ABthe launch, to Frida!\u00BB  ",
       GroundingRejection::tooShort},
      {"only punctuation", "... -- !!! ??? ... -- !!! ???", GroundingRejection::tooShort},
  };
  for (const QuoteCase& c : cases) expectOutcome(grounding, c);
}

TEST(StructuredGrounding, StartBoundaryPassesOverNeutralMarksOnly) {
  // Each text is one line; the position tested is that of the "W" of "We".
  struct Case {
    std::string prefix;
    bool atBoundary;
  };
  std::vector<Case> cases;
  // Each mark is tried alone at the line start, where it is passed over; after "so", where a word
  // lies behind it and the start is refused; and after "so.", where a sentence end lies behind it
  // and the start is accepted.
  for (const char* mark :
       {"*", "_", "~", "`",  "#", ">",      "-",      "\u2013", "\u2014", "[",      "]",
        "(", ")", "|", "\"", "'", "\u201C", "\u201D", "\u2018", "\u2019", "\u00AB", "\u00BB"}) {
    cases.push_back({mark, true});
    cases.push_back({std::string("so ") + mark + " ", false});
    cases.push_back({std::string("so. ") + mark + " ", true});
  }
  // These block a start even at the beginning of a line. The single ellipsis character is among
  // them, while three separate dots end a sentence, as in "pricing... Then" in kMeeting.
  for (const char* other : {",", ":", ";", "a", "1", "/", "&", "\u2026", "\u00BF", "\U0001F44D"}) {
    cases.push_back({other, false});
    cases.push_back({std::string(other) + " ", false});
  }
  for (const char* sentenceEnd : {".", "!", "?"}) {
    cases.push_back({std::string("Done") + sentenceEnd + " ", true});
    cases.push_back({std::string("Done") + sentenceEnd + "\u00A0**(\u201C", true});
    cases.push_back({std::string("Done") + sentenceEnd, true});
  }
  cases.push_back({"", true});
  cases.push_back({" \t\u3000 ", true});
  // A well-formed header is passed over as a whole. Otherwise the last letter of "Ann" or the last
  // digit of the stamp would come before the text and refuse the start, as happens with
  // "_[0:05]_", whose one-digit first part makes it ordinary text.
  cases.push_back({"**Ann** ", true});
  cases.push_back({"**Ann** _[00:05]_ ", true});
  cases.push_back({"_[00:05]_\t", true});
  cases.push_back({"**Ann** says ", false});
  cases.push_back({"_[0:05]_ ", false});
  for (const Case& c : cases) {
    // The "intro" line puts the tested line second, so a line start is tested and not the start of
    // the transcript.
    const StructuredGrounding grounding("intro\n" + c.prefix + "We start",
                                        TranscriptGroundingContext::importedTranscript());
    // "We start" has 8 characters, so counting back from the end finds the W whatever the length
    // of the prefix.
    const auto position = static_cast<std::int64_t>(grounding.raw().size()) - 8;
    EXPECT_EQ(grounding.isAtBoundary(position), c.atBoundary) << "prefix \"" << c.prefix << "\"";
  }
}

TEST(StructuredGrounding, RepeatedQuoteTakesTheFirstAcceptedOccurrence) {
  const StructuredGrounding grounding(kMeeting, TranscriptGroundingContext::engineTranscript());
  // Refused after "Then " and after "Yes: " in the third turn, accepted at
  // the start of the fourth.
  const auto result = grounding.ground("we review the budget again on Monday");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->speaker, "Others");
  EXPECT_EQ(result->stamp, "00:04:00");
  EXPECT_EQ(rawText(grounding, result->rawRange), "We review the budget again on Monday");

  // Accepted in both turns: the first one wins.
  const StructuredGrounding twice(
      "**Me** _[00:01]_\nShip the beta on Friday.\n\n**Ann** _[00:02]_\nShip the beta on Friday.\n",
      TranscriptGroundingContext::engineTranscript());
  const auto first = twice.ground("ship the beta on friday");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->speaker, "Me");
  // The header and its newline take 17 characters (6 + 1 + 9 + 1) and the sentence without its
  // full stop 23, hence 17 to 40.
  EXPECT_EQ(first->rawRange, (RawRange{17, 40}));
}

TEST(StructuredGrounding, QuoteLengthIsCheckedInCharactersBeforeSearching) {
  std::string sentence;
  // 34 times 7 characters make 238, and "ok" brings the quote to the upper limit of 240.
  for (int i = 0; i < 34; ++i) sentence += "budget ";
  sentence += "ok";  // 240 characters
  ASSERT_EQ(sentence.size(), 240u);
  const StructuredGrounding grounding(sentence + "!",
                                      TranscriptGroundingContext::importedTranscript());
  EXPECT_TRUE(grounding.ground(sentence).has_value());
  // The "!" makes 241 characters and the quote is refused, although the transcript holds this very
  // text. Punctuation thus counts towards the upper limit but not towards the lower one.
  EXPECT_EQ(grounding.ground(sentence + "!").error(), GroundingRejection::tooLong);
  // 240 characters of several scalars each are not too long.
  std::string accented;
  // Each accented e is two scalars but one character. The 480 scalars pass the length check, and
  // notFound shows that the search was reached.
  for (int i = 0; i < 240; ++i) accented += "e\u0301";
  EXPECT_EQ(grounding.ground(accented).error(), GroundingRejection::notFound);
}

// These headers carry a stamp but no speaker, so the speaker stays empty. Text right behind such a
// header counts as starting its line, but a start inside the header, at the "02" of "00:02", is
// refused.
TEST(StructuredGrounding, HeaderAndTextOnOneLine) {
  const std::string transcript = kHeading +
                                 "_[00:02]_ we start with the budget review now. Then the launch "
                                 "plan comes next\n"
                                 "_[00:09]_ the launch plan comes next week for sure\n\n";
  const StructuredGrounding grounding(transcript, TranscriptGroundingContext::importedTranscript());
  const std::vector<QuoteCase> cases = {
      {"the header in front is passed over", "We start with the budget review",
       Grounded{std::nullopt, "00:02", "we start with the budget review"}},
      {"a later sentence of the same line", "Then the launch plan comes next",
       Grounded{std::nullopt, "00:02", "Then the launch plan comes next"}},
      {"mid-sentence of the first line, start of the second", "the launch plan comes next week",
       Grounded{std::nullopt, "00:09", "the launch plan comes next week"}},
      {"across the second line's header", "Then the launch plan comes next 00:09 the launch",
       GroundingRejection::spansBlocks},
      {"inside the stamp", "02 we start with the budget", GroundingRejection::boundary},
  };
  for (const QuoteCase& c : cases) expectOutcome(grounding, c);
}

// The one-digit first part of the stamp keeps the "**Sam**" line from opening a block. Its name
// and digits remain searchable text, so a quote can run through "Sam 1 23" into the next line and
// keep the attribution of the header above.
TEST(StructuredGrounding, MalformedStampLineIsNoBlockHeader) {
  const std::string transcript =
      "**Me** _[00:01]_\nWe ship the beta on Friday\n**Sam** _[1:23]_\nand the docs follow\n";
  const StructuredGrounding grounding(transcript, TranscriptGroundingContext::engineTranscript());
  const auto result = grounding.ground("We ship the beta on Friday Sam 1 23 and the docs");
  ASSERT_TRUE(result.has_value()) << rawValue(result.error());
  EXPECT_EQ(result->speaker, "Me");
  EXPECT_EQ(result->stamp, "00:01");
  // A text line below the malformed one is still attributed to "Me".
  EXPECT_EQ(grounding.attribution(60), (SpeakerStamp{"Me", "00:01"}));
}

TEST(StructuredGrounding, TranscriptWithoutHeadersGivesNoAttribution) {
  const StructuredGrounding grounding("Plain notes.\nWe will hire two more engineers soon.\n",
                                      TranscriptGroundingContext::importedTranscript());
  const auto result = grounding.ground("we will hire two more engineers");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->speaker, std::nullopt);
  EXPECT_EQ(result->stamp, std::nullopt);
  // "Plain notes." and its newline fill positions 0 to 12; the match adds 31 characters and ends
  // at 44, before " soon".
  EXPECT_EQ(result->rawRange, (RawRange{13, 44}));
}

TEST(StructuredGrounding, CarriageReturnLineFeedTranscriptIsOneLine) {
  // No line starts after the first, so only sentence ends make boundaries
  // and no second header is recognised.
  const StructuredGrounding grounding(
      "**Me** _[00:01]_\r\nWe ship the beta on Friday\r\n**Ann** _[00:05]_\r\nThe docs follow "
      "next week\r\n",
      TranscriptGroundingContext::importedTranscript());
  EXPECT_EQ(grounding.lineStarts(), (std::vector<std::int64_t>{0}));
  const auto first = grounding.ground("We ship the beta on Friday");
  ASSERT_TRUE(first.has_value()) << rawValue(first.error());
  EXPECT_EQ(first->speaker, "Me");
  // The "**Ann**" header sits in mid-line here and is plain text, so the digits of its stamp come
  // before "The" and refuse the start. For the same reason the quote below may run across it
  // within one block.
  EXPECT_EQ(grounding.ground("The docs follow next week").error(), GroundingRejection::boundary);
  const auto across = grounding.ground("We ship the beta on Friday Ann 00 05 the docs");
  ASSERT_TRUE(across.has_value()) << rawValue(across.error());
}

TEST(StructuredGrounding, EveryOccurrenceOnALongLineIsExamined) {
  // A looping recognizer's output on one line: the phrase occurs thousands
  // of times, each time after "and" (refused), and once after a full stop
  // near the end (accepted).
  std::string line = "**Me** _[00:00:01]_ ";
  for (int i = 0; i < 4000; ++i) line += "and we said thank you so much ";
  line += "Right. We said thank you so much for all of it.";
  // The carriage return and line feed after the heading start no new line, which leaves the
  // speaker header in mid-line and the result without a speaker.
  const StructuredGrounding grounding("## Transcript\r\n" + line + "\n",
                                      TranscriptGroundingContext::engineTranscript());
  const auto result = grounding.ground("we said thank you so much for all");
  ASSERT_TRUE(result.has_value()) << rawValue(result.error());
  EXPECT_EQ(rawText(grounding, result->rawRange), "We said thank you so much for all");
  EXPECT_EQ(result->speaker, std::nullopt) << "the header is not at a line start";
  // All 3999 occurrences of this quote follow "and". The words are there but no start is accepted,
  // so the answer is boundary and not notFound.
  EXPECT_EQ(grounding.ground("we said thank you so much and we").error(),
            GroundingRejection::boundary);
}

// A transcript of 200 characters whose blocks, by the index, start at 0 and
// 100: sentences of 10 characters each, every one starting a sentence.
std::string tenCharacterSentences() {
  std::string text;
  // Each sentence has 2 + 1 + 5 characters plus a full stop and a space. The middle letter runs
  // from a to t, so a sentence occurs once and its place gives its offset: h at 70, j at 90, k at
  // 100.
  for (int i = 0; i < 20; ++i) text += std::string("Ab") + char('a' + i) + "cdefg. ";
  return text;
}

TEST(StructuredGrounding, BlockIndexDecidesBlocksAndAttribution) {
  const std::string text = tenCharacterSentences();
  ASSERT_EQ(text.size(), 200u);
  // The later block is passed first, yet the results below follow the offsets: a block runs from
  // its own offset up to the next one.
  const TranscriptGroundingContext context(
      TranscriptBlockIndex({{.offset = 100, .speaker = "Ann", .stamp = "00:10"},
                            {.offset = 0, .speaker = "Bo", .stamp = std::nullopt}}));
  const StructuredGrounding grounding(text, context);
  // The upper end is exclusive: 90 to 100 stops short of the second block, while 90 to 101 takes
  // in its first character.
  EXPECT_TRUE(grounding.staysInOneBlock(90, 100));
  EXPECT_FALSE(grounding.staysInOneBlock(90, 101));
  EXPECT_TRUE(grounding.staysInOneBlock(100, 150));
  EXPECT_EQ(grounding.attribution(90), (SpeakerStamp{"Bo", std::nullopt}));
  EXPECT_EQ(grounding.attribution(100), (SpeakerStamp{"Ann", "00:10"}));

  const auto inFirst = grounding.ground("Abhcdefg. Abicdefg. Abjcdefg");  // 70 to 98
  ASSERT_TRUE(inFirst.has_value());
  EXPECT_EQ(inFirst->rawRange, (RawRange{70, 98}));
  EXPECT_EQ(inFirst->speaker, "Bo");
  // Three sentences without the last full stop and space take 28 characters, so this quote runs
  // from 90 to 118, across the block start at 100.
  EXPECT_EQ(grounding.ground("Abjcdefg. Abkcdefg. Ablcdefg").error(),
            GroundingRejection::spansBlocks);
  const auto atSecond = grounding.ground("Abkcdefg. Ablcdefg. Abmcdefg");  // from 100
  ASSERT_TRUE(atSecond.has_value());
  EXPECT_EQ(atSecond->speaker, "Ann");
  EXPECT_EQ(atSecond->stamp, "00:10");
}

TEST(StructuredGrounding, BlockIndexOverridesHeaderLines) {
  // With an index, header lines in the text play no part in the block test.
  const std::string text = "**Me** _[00:01]_\nWe ship the beta on Friday\n**Ann** _[00:05]_\nok\n";
  const StructuredGrounding grounding(
      text, TranscriptGroundingContext(TranscriptBlockIndex(
                {{.offset = 0, .speaker = "Imported", .stamp = std::nullopt}})));
  // The quote runs over the "**Ann**" line, which would split it if headers were read. The one
  // indexed block covers the whole text and also supplies the attribution.
  const auto result = grounding.ground("We ship the beta on Friday Ann 00 05 ok");
  ASSERT_TRUE(result.has_value()) << rawValue(result.error());
  EXPECT_EQ(result->speaker, "Imported");
  EXPECT_EQ(result->stamp, std::nullopt);
}

TEST(StructuredGrounding, LineIndexAndEmptiness) {
  const StructuredGrounding grounding("ab\ncd\n", TranscriptGroundingContext::importedTranscript());
  EXPECT_EQ(grounding.lineStarts(), (std::vector<std::int64_t>{0, 3, 6}));
  EXPECT_EQ(grounding.lineIndex(0), 0);
  EXPECT_EQ(grounding.lineIndex(2), 0);
  EXPECT_EQ(grounding.lineIndex(3), 1);
  EXPECT_EQ(grounding.lineIndex(6), 2);
  EXPECT_FALSE(grounding.isEmpty());
  EXPECT_TRUE(StructuredGrounding("-- ! --\n", TranscriptGroundingContext()).isEmpty());
  EXPECT_EQ(StructuredGrounding("", TranscriptGroundingContext())
                .ground("a quote long enough to be searched")
                .error(),
            GroundingRejection::notFound);
}

// Case and marks do not matter, but word order and whole words do: "Danaher" does not support
// "Dana". A phrase made of marks alone has no words to look for and counts as unsupported.
TEST(StructuredGrounding, PhraseSupportMatchesWholeWordRuns) {
  const std::vector<std::string> quotes = {"Okay, so Dana will draft it", "Sam Lee agreed."};
  EXPECT_TRUE(StructuredGrounding::isSupported("Dana", quotes));
  EXPECT_TRUE(StructuredGrounding::isSupported("DANA!", quotes));
  EXPECT_TRUE(StructuredGrounding::isSupported("sam lee", quotes));
  EXPECT_FALSE(StructuredGrounding::isSupported("Lee Sam", quotes));
  EXPECT_FALSE(StructuredGrounding::isSupported("Dana", {"Danaher will draft it"}));
  EXPECT_FALSE(StructuredGrounding::isSupported("-- ...", quotes));
  EXPECT_FALSE(StructuredGrounding::isSupported("Dana", {}));
}

// expectOutcome() compares refusals by these strings, so two reasons sharing one string would let
// a wrong refusal pass.
TEST(GroundingRejection, RawValues) {
  EXPECT_EQ(rawValue(GroundingRejection::tooLong), "tooLong");
  EXPECT_EQ(rawValue(GroundingRejection::tooShort), "tooShort");
  EXPECT_EQ(rawValue(GroundingRejection::notFound), "notFound");
  EXPECT_EQ(rawValue(GroundingRejection::boundary), "boundary");
  EXPECT_EQ(rawValue(GroundingRejection::spansBlocks), "spansBlocks");
}

}  // namespace
}  // namespace klovi::structured
