/*
 * Feeds model answers, built as JSON text by small helpers, through StructuredValidation::validate
 * with a fixed transcript, and checks what survives. An answer that cannot be decoded gives no
 * result at all; otherwise items without a usable text or a quote found in the transcript are
 * dropped and counted, and kept items take speaker and stamp from the transcript. The drop
 * counters separate whole decisions, whole action items and single fields, so many tests compare
 * them exactly. Tests that need a result go through mustValidate, while those that expect none
 * call validate directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "klovi/structured/structured_grounding.h"
#include "klovi/structured/structured_validation.h"
#include "klovi/structured/transcript_block_index.h"
#include "klovi/structured/transcript_grounding_context.h"

namespace klovi::structured {
namespace {

using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;

// A transcript as the engine's format verb writes it: a header line per
// turn, the turn's text on the next line.
const std::string kTranscript =
    "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n"
    "\n"
    "_Audio: [[meeting.m4a]]_\n"
    "\n"
    "**Me** _[00:00:05]_\n"
    "We agreed to move the launch to Friday. Dana will write the release notes by next "
    "week.\n"
    "\n"
    "**Others** _[00:01:10]_\n"
    "Okay, sounds good. I will send the budget to finance before the launch. Let me check "
    "the numbers with me and the team.\n";

// The first two sentences stand in the turn of Me, the next two in that of Others, and kInvented
// stands nowhere in the transcript. kNumbers matters for owners because it contains "me" as a word
// of its own. A change to the transcript's wording must be repeated here.
const std::string kLaunch = "We agreed to move the launch to Friday";
const std::string kNotes = "Dana will write the release notes by next week";
const std::string kBudget = "I will send the budget to finance before the launch";
const std::string kNumbers = "Let me check the numbers with me and the team";
const std::string kInvented = "We decided to cancel the whole project today";

// Quotes a string for JSON. Bytes from 0x80 up are copied unchanged, even when they are not valid
// UTF-8, so that tests can put broken bytes in front of the decoder.
std::string json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
      // escape them as control characters.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Brings its own leading comma, so it must follow another member of the object. An absent value
// leaves the key out altogether, which is not the same input as a null.
std::string field(std::string_view key, const OptText& value) {
  return value ? "," + json(key) + ":" + json(*value) : "";
}

std::string evidence(const Texts& quotes) {
  std::string out = "[";
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    out += (i ? "," : "") + std::string("{\"quote\":") + json(quotes[i]) + "}";
  }
  return out + "]";
}

// The statement goes first because the optional confidence that follows starts with a comma.
// Passing std::nullopt as the confidence gives an answer without that key.
std::string decision(std::string_view statement, const Texts& quotes,
                     const OptText& confidence = "high") {
  return "{\"statement\":" + json(statement) + field("confidence", confidence) +
         ",\"evidence\":" + evidence(quotes) + "}";
}

std::string actionItem(std::string_view task, const Texts& quotes, const OptText& owner = {},
                       const OptText& due = {}) {
  return "{\"task\":" + json(task) + field("owner", owner) + field("due_text", due) +
         ",\"evidence\":" + evidence(quotes) + "}";
}

// Items are pasted in as finished JSON, without quoting, so a test can mix the helpers' output
// with hand-written objects that lack a key or hold null.
std::string answer(const Texts& decisions, const Texts& actionItems = {}) {
  auto list = [](const Texts& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
  };
  return "{\"decisions\":" + list(decisions) + ",\"action_items\":" + list(actionItems) + "}";
}

// Validates an answer that is expected to decode. A fatal assertion cannot be used in a function
// that returns a value, so a failure is recorded and empty insights are returned; callers then
// check the list size or use at() before they read an item.
StructuredInsights mustValidate(
    const std::string& modelAnswer,
    const TranscriptGroundingContext& context = TranscriptGroundingContext::engineTranscript(),
    const std::string& transcript = kTranscript) {
  std::optional<StructuredInsights> insights =
      StructuredValidation::validate(modelAnswer, transcript, context, "openai", "gpt-test");
  EXPECT_TRUE(insights.has_value()) << modelAnswer;
  return insights.value_or(StructuredInsights{});
}

// The Markdown fence around the answer is accepted and removed. Speaker and stamp are not in the
// answer: they come from the header line above the matched sentence, so kBudget gets Others and
// 00:01:10. The owner "Others" is not a word of its quote and passes as an engine label.
TEST(StructuredValidation, KeepsGroundedItemsWithTranscriptAttribution) {
  const StructuredInsights insights = mustValidate(
      "```json\n" +
      answer({decision("Launch moves to Friday.", {kLaunch})},
             {actionItem("Write the release notes", {kNotes}, "Dana", "next week"),
              actionItem("Send the budget", {kBudget}, "Others", "before the launch")}) +
      "\n```");

  StructuredInsights expected;
  expected.v = 1;
  expected.provider = "openai";
  expected.model = "gpt-test";
  expected.decisions = {
      StructuredDecision{.statement = "Launch moves to Friday.",
                         .confidence = StructuredConfidence::high,
                         .evidence = {{.quote = kLaunch, .speaker = "Me", .stamp = "00:00:05"}}}};
  expected.actionItems = {
      StructuredActionItem{.task = "Write the release notes",
                           .owner = "Dana",
                           .dueText = "next week",
                           .evidence = {{.quote = kNotes, .speaker = "Me", .stamp = "00:00:05"}}},
      StructuredActionItem{
          .task = "Send the budget",
          .owner = "Others",
          .dueText = "before the launch",
          .evidence = {{.quote = kBudget, .speaker = "Others", .stamp = "00:01:10"}}}};
  EXPECT_EQ(insights, expected);
  EXPECT_EQ(insights.dropped.total(), 0);
}

// A value of the wrong type, such as a number for the statement or a string for the evidence list,
// loses the whole answer and not just its item. Text before the object and a fence with CRLF line
// ends are refused as well.
TEST(StructuredValidation, UndecodableAnswerGivesNothing) {
  for (const std::string bad :
       {"", "no decisions today", "[]", "Result: {}", R"({"decisions":[{"statement":1}]})",
        "```json\r\n{}\r\n```", R"({"decisions":[{"evidence":"q"}]})"}) {
    EXPECT_EQ(StructuredValidation::validate(
                  bad, kTranscript, TranscriptGroundingContext::engineTranscript(), "openai", "m"),
              std::nullopt)
        << bad;
  }
}

TEST(StructuredValidation, DecodableAnswerWithoutListsIsEmptyWithoutDrops) {
  const StructuredInsights insights = mustValidate(R"({"summary":"nothing"})");
  EXPECT_TRUE(insights.isEmpty());
  EXPECT_EQ(insights.dropped, StructuredDroppedCounts{});
  EXPECT_EQ(insights.provider, "openai");
}

// The limits are 20 decisions and 30 action items. With 25 and 31 valid items, the 5 and 1 beyond
// them are counted as dropped although their quotes would have been found.
TEST(StructuredValidation, ItemsPastTheLimitsAreDroppedUnexamined) {
  Texts decisions(25, decision("Launch moves to Friday", {kLaunch}));
  Texts actionItems(31, actionItem("Send the budget", {kBudget}));
  const StructuredInsights insights = mustValidate(answer(decisions, actionItems));
  EXPECT_EQ(insights.decisions.size(), 20u);
  EXPECT_EQ(insights.actionItems.size(), 30u);
  EXPECT_EQ(insights.dropped,
            (StructuredDroppedCounts{.decisions = 5, .actionItems = 1, .fields = 0}));
}

// Missing or null values cost one item, unlike values of the wrong type, which cost the answer.
// The prompt's own sample sentence is recognised without regard to case or the final period. The
// transcript sentences can be spliced into the raw JSON because they hold no quotation marks or
// backslashes.
TEST(StructuredValidation, EachDefectiveItemCountsOnceInItsList) {
  const std::string decisions = answer(
      {R"({"confidence":"high","evidence":[{"quote":")" + kLaunch + R"("}]})",  // no statement
       decision(" \n\t\x01 ", {kLaunch}),                        // empty once cleaned
       decision("One sentence, in your own words.", {kLaunch}),  // prompt echo
       decision("Cancel everything", {kInvented}),               // not in transcript
       decision("No quotes", {}),                                // no evidence
       R"({"statement":"Null evidence","evidence":null})",
       decision("Quotes only past the third", {kInvented, kInvented, kInvented, kLaunch}),
       decision("Kept", {kLaunch})},
      {R"({"task":null,"evidence":[{"quote":")" + kBudget + R"("}]})",
       actionItem("one sentence, in your own words", {kBudget}),
       actionItem("Unquoted", {"", "   "}), actionItem("Kept", {kBudget})});
  const StructuredInsights insights = mustValidate(decisions);
  ASSERT_EQ(insights.decisions.size(), 1u);
  EXPECT_EQ(insights.decisions[0].statement, "Kept");
  ASSERT_EQ(insights.actionItems.size(), 1u);
  EXPECT_EQ(insights.actionItems[0].task, "Kept");
  // The dropped item with four quotes adds nothing to the fields.
  EXPECT_EQ(insights.dropped,
            (StructuredDroppedCounts{.decisions = 7, .actionItems = 3, .fields = 0}));
}

// The decision has five quotes and the action item four, so 2 + 1 = 3 are past the third. The two
// invented quotes among the first three of the action item are left out of the evidence without
// being counted, since a good quote keeps the item.
TEST(StructuredValidation, QuotesPastTheThirdOfAKeptItemCountAsFields) {
  const StructuredInsights insights =
      mustValidate(answer({decision("Launch", {kLaunch, kNotes, kLaunch, kBudget, kInvented})},
                          {actionItem("Budget", {kInvented, kBudget, kInvented, kNotes})}));
  ASSERT_EQ(insights.decisions.size(), 1u);
  // The same quote twice is accepted twice; all three examined were found.
  ASSERT_EQ(insights.decisions[0].evidence.size(), 3u);
  EXPECT_EQ(insights.decisions[0].evidence[0].quote, kLaunch);
  EXPECT_EQ(insights.decisions[0].evidence[2].quote, kLaunch);
  ASSERT_EQ(insights.actionItems.size(), 1u);
  ASSERT_EQ(insights.actionItems[0].evidence.size(), 1u);
  EXPECT_EQ(insights.actionItems[0].evidence[0].quote, kBudget);
  EXPECT_EQ(insights.dropped,
            (StructuredDroppedCounts{.decisions = 0, .actionItems = 0, .fields = 3}));
}

// The comparison is exact: a capital letter or a leading space is enough to miss. An unknown or
// absent word lowers the confidence to low and the decision is still kept.
TEST(StructuredValidation, OnlyExactConfidenceWordsCount) {
  const struct {
    OptText raw;
    StructuredConfidence expected;
  } cases[] = {{"high", StructuredConfidence::high},     {"medium", StructuredConfidence::medium},
               {"low", StructuredConfidence::low},       {"High", StructuredConfidence::low},
               {" high", StructuredConfidence::low},     {"certain", StructuredConfidence::low},
               {std::nullopt, StructuredConfidence::low}};
  for (const auto& c : cases) {
    const StructuredInsights insights = mustValidate(answer({decision("D", {kLaunch}, c.raw)}));
    ASSERT_EQ(insights.decisions.size(), 1u);
    EXPECT_EQ(insights.decisions[0].confidence, c.expected) << c.raw.value_or("(absent)");
  }
}

// Limits are 200 scalars for statement and task, 40 for the provider and 120 for the model.
// Cleaning comes first, so they count cleaned text: "Do the thing " takes 13 of the 200 and leaves
// 187 for the letters, the zero width space taking none. Likewise "open ai " takes 8 of 40 and
// leaves 32.
TEST(StructuredValidation, TextsAreCleanedAndCut) {
  const std::string longStatement(250, 's');
  const std::string longTask = "Do\tthe\n\nthing \xE2\x80\x8B" + std::string(300, 't');
  const std::optional<StructuredInsights> insights = StructuredValidation::validate(
      answer({decision(longStatement, {kLaunch})}, {actionItem(longTask, {kBudget})}), kTranscript,
      TranscriptGroundingContext::engineTranscript(), " open\nai " + std::string(50, 'p'),
      std::string(130, 'm'));
  ASSERT_TRUE(insights.has_value());
  EXPECT_EQ(insights->decisions.at(0).statement, std::string(200, 's') + "\xE2\x80\xA6");
  EXPECT_EQ(insights->actionItems.at(0).task,
            "Do the thing " + std::string(187, 't') + "\xE2\x80\xA6");
  EXPECT_EQ(insights->provider, "open ai " + std::string(32, 'p') + "\xE2\x80\xA6");
  EXPECT_EQ(insights->model, std::string(120, 'm') + "\xE2\x80\xA6");
}

// The search ignores case, spacing and punctuation, but what is stored is the model's quote after
// line cleaning, not the transcript's text. The capitals and dashes therefore stay, while the
// double space and the line break become single spaces.
TEST(StructuredValidation, QuoteMatchesLooselyButKeepsTheModelsWording) {
  const std::string loose = "we  AGREED to move\nthe launch -- to friday!!";
  const StructuredInsights insights = mustValidate(answer({decision("Launch", {loose})}));
  ASSERT_EQ(insights.decisions.size(), 1u);
  EXPECT_EQ(insights.decisions[0].evidence.at(0).quote,
            "we AGREED to move the launch -- to friday!!");
}

// A transcript whose one sentence is 241 characters long and starts a line.
TEST(StructuredValidation, QuoteLengthBoundsDecideWhetherItIsSearched) {
  const std::string sentence = "Alpha " + std::string(235, 'b');  // 241 characters
  const std::string transcript = sentence + "\nShip it. The launch to Friday holds.\n";
  // Tells whether the quote kept its decision. The refused quotes would also match if they were
  // searched, so length alone decides. The first accepted one stops one letter short of the word's
  // end, which shows that a quote may end inside a word.
  const auto kept = [&](const std::string& quote) {
    return mustValidate(answer({decision("D", {quote})}), TranscriptGroundingContext(), transcript)
               .decisions.size() == 1;
  };
  EXPECT_TRUE(kept(sentence.substr(0, 240)));
  EXPECT_FALSE(kept(sentence));
  EXPECT_TRUE(kept("The launch to Friday"));      // 20 normalized characters
  EXPECT_FALSE(kept("The launch to Frida"));      // 19
  EXPECT_FALSE(kept("...The launch, to Frid!"));  // 18 once punctuation is gone
}

// Returns the kept owner with the number of dropped fields, since both matter: an unsupported
// owner is removed and counted, a blank one is simply absent. Support comes from the item's own
// quotes and needs whole words. "Dan" is therefore not found in "Dana", and "Dana" fails with
// kLaunch although the transcript names her elsewhere.
TEST(StructuredValidation, OwnerNeedsSupportUnlessItIsAnEngineLabel) {
  const auto ownerOf = [](const OptText& owner, const Texts& quotes,
                          const TranscriptGroundingContext& context) {
    const StructuredInsights insights =
        mustValidate(answer({}, {actionItem("Task", quotes, owner)}), context);
    EXPECT_EQ(insights.actionItems.size(), 1u);
    return std::make_pair(insights.actionItems.at(0).owner, insights.dropped.fields);
  };
  const auto engine = TranscriptGroundingContext::engineTranscript();
  const auto imported = TranscriptGroundingContext::importedTranscript();
  using Result = std::pair<OptText, std::int64_t>;

  EXPECT_EQ(ownerOf("Me", {kLaunch}, engine), Result("Me", 0));
  EXPECT_EQ(ownerOf("OTHERS", {kLaunch}, engine), Result("OTHERS", 0));
  EXPECT_EQ(ownerOf("Me", {kLaunch}, imported), Result(std::nullopt, 1));
  EXPECT_EQ(ownerOf("Me", {kNumbers}, imported), Result("Me", 0));
  EXPECT_EQ(ownerOf(" Dana\n", {kNotes}, imported), Result("Dana", 0));
  EXPECT_EQ(ownerOf("Dan", {kNotes}, engine), Result(std::nullopt, 1));
  EXPECT_EQ(ownerOf("Dana", {kLaunch}, engine), Result(std::nullopt, 1));
  // Punctuation survives cleaning, so this owner counts as given, but it leaves no word to look
  // for and is dropped as a field. The next case is empty once cleaned and costs nothing.
  EXPECT_EQ(ownerOf("!!!", {kNotes}, engine), Result(std::nullopt, 1));
  EXPECT_EQ(ownerOf(" \n\x01", {kNotes}, engine), Result(std::nullopt, 0));
  EXPECT_EQ(ownerOf(std::nullopt, {kNotes}, engine), Result(std::nullopt, 0));
}

// The words must stand next to each other and in the same order within a quote: "week next" fails
// although both words occur. One supporting quote is enough, as the second of the two does for "By
// Next Week.", and the text is kept in the model's spelling.
TEST(StructuredValidation, DueTextNeedsItsWordsTogetherInAQuote) {
  const auto dueOf = [](const OptText& due, const Texts& quotes) {
    const StructuredInsights insights =
        mustValidate(answer({}, {actionItem("Task", quotes, std::nullopt, due)}),
                     TranscriptGroundingContext::engineTranscript());
    EXPECT_EQ(insights.actionItems.size(), 1u);
    return std::make_pair(insights.actionItems.at(0).dueText, insights.dropped.fields);
  };
  using Result = std::pair<OptText, std::int64_t>;
  EXPECT_EQ(dueOf("next week", {kNotes}), Result("next week", 0));
  EXPECT_EQ(dueOf("By Next Week.", {kLaunch, kNotes}), Result("By Next Week.", 0));
  EXPECT_EQ(dueOf("week next", {kNotes}), Result(std::nullopt, 1));
  EXPECT_EQ(dueOf("next week", {kLaunch}), Result(std::nullopt, 1));
  // Engine labels excuse owners only.
  EXPECT_EQ(dueOf("me", {kLaunch}), Result(std::nullopt, 1));
  EXPECT_EQ(dueOf("\t", {kNotes}), Result(std::nullopt, 0));
}

// With a block index the caller's stamps and speakers are taken as given;
// validation keeps a stamp only when it is still a clock stamp once cut.
TEST(StructuredValidation, BlockSpeakersAndStampsAreCleaned) {
  // A stamp needs at least two digits in its first part and values below 60 after it, so "1:23"
  // and "12:60" are lost while "123:45:06" stays. Speaker and stamp are judged apart, so losing
  // one leaves the other. Speakers are cut after 80 scalars.
  const struct {
    OptText speaker;
    OptText stamp;
    OptText keptSpeaker;
    OptText keptStamp;
  } cases[] = {
      {"Ann", "01:02:03", "Ann", "01:02:03"},
      {"Ann", "12:34", "Ann", "12:34"},
      {"Ann", "123:45:06", "Ann", "123:45:06"},
      {"Ann", "1:02:03", "Ann", std::nullopt},
      {"Ann", "12:60", "Ann", std::nullopt},
      {"Ann", "1:23", "Ann", std::nullopt},
      {"Ann", " 12:34\n", "Ann", "12:34"},
      {"Ann", "0000000000000:00:00", "Ann", std::nullopt},  // cut at 16 scalars
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" \x01 ", "12:34", std::nullopt, "12:34"},
      {"Bea\n  Smith", "12:34", "Bea Smith", "12:34"},
      {std::string(90, 'x'), "12:34", std::string(80, 'x') + "\xE2\x80\xA6", "12:34"},
  };
  const std::string text = "Alright. The launch moves to Friday for everyone.\n";
  for (const auto& c : cases) {
    // The single block starts at offset 0 and so covers the whole text, which gives the quote this
    // case's speaker and stamp wherever it is found.
    const TranscriptGroundingContext context(TranscriptBlockIndex(
        {TranscriptBlockIndex::Block{.offset = 0, .speaker = c.speaker, .stamp = c.stamp}}));
    const StructuredInsights insights =
        mustValidate(answer({decision("D", {"The launch moves to Friday"})}), context, text);
    ASSERT_EQ(insights.decisions.size(), 1u);
    const StructuredEvidence& stored = insights.decisions[0].evidence.at(0);
    EXPECT_EQ(stored.speaker, c.keptSpeaker) << c.speaker.value_or("(absent)");
    EXPECT_EQ(stored.stamp, c.keptStamp) << c.stamp.value_or("(absent)");
  }
}

// Absent and blank quotes use up places among the first three. The three examined here are the
// absent one, kBudget and the blank one, so both kLaunch entries count as past the third though
// they would be found.
TEST(StructuredValidation, AcceptEvidenceReportsRangesAndThePastThird) {
  const StructuredGrounding grounding(kTranscript, TranscriptGroundingContext::engineTranscript());
  const std::vector<RawInsights::Evidence> entries = {{.quote = std::nullopt},
                                                      {.quote = kBudget},
                                                      {.quote = "  "},
                                                      {.quote = kLaunch},
                                                      {.quote = kLaunch}};
  const StructuredValidation::AcceptedEvidenceList result =
      StructuredValidation::acceptEvidence(entries, grounding);
  EXPECT_EQ(result.pastThird, 2);
  ASSERT_EQ(result.accepted.size(), 1u);
  EXPECT_EQ(result.accepted[0].stored,
            (StructuredEvidence{.quote = kBudget, .speaker = "Others", .stamp = "00:01:10"}));
  // The budget sentence follows "Okay, sounds good. " on its line.
  const std::int64_t lineStart =
      static_cast<std::int64_t>(grounding.raw().size()) - 2 -
      static_cast<std::int64_t>(
          std::string_view("Okay, sounds good. I will send the budget to finance before "
                           "the launch. Let me check the numbers with me and the team")
              .size());
  // The line's start is counted back from the end of the text: the measured string lacks the final
  // period and line break, hence the 2. "Okay, sounds good. " is 19 characters long. The upper
  // bound is one past the quote's last character.
  EXPECT_EQ(result.accepted[0].rawRange,
            (RawRange{.lowerBound = lineStart + 19,
                      .upperBound = lineStart + 19 + static_cast<std::int64_t>(kBudget.size())}));

  const auto none = StructuredValidation::acceptEvidence(std::nullopt, grounding);
  EXPECT_TRUE(none.accepted.empty());
  EXPECT_EQ(none.pastThird, 0);
}

// Untrusted answers: whatever the model sends ends in nothing or in drops.
TEST(StructuredValidation, HostileAnswersEndInDropsOrNothing) {
  const std::string huge(1 << 18, 'q');
  const std::string hugeStatement = answer({decision(huge, {kLaunch})});
  const StructuredInsights cut = mustValidate(hugeStatement);
  ASSERT_EQ(cut.decisions.size(), 1u);
  EXPECT_EQ(cut.decisions[0].statement.size(), 200u + 3u);

  const StructuredInsights hugeQuote = mustValidate(answer({decision("D", {huge})}));
  EXPECT_EQ(hugeQuote.dropped.decisions, 1);

  // A bad byte reads as U+FFFD, which matching treats like punctuation.
  const StructuredInsights badBytes =
      mustValidate(answer({decision("D\xFF", {"We agreed to move the \xC3 launch to Friday"}),
                           decision("D", {"We agreed to move the launch to Fri\xC3"
                                          "day"})}));
  // In the first decision the bad byte stands between two spaces and vanishes in matching, so the
  // quote is found. In the second it splits "Friday" into two words, so the quote is not found and
  // the decision is dropped.
  ASSERT_EQ(badBytes.decisions.size(), 1u);
  EXPECT_EQ(badBytes.decisions[0].statement, "D\xEF\xBF\xBD");
  EXPECT_EQ(badBytes.decisions[0].evidence.at(0).quote,
            "We agreed to move the \xEF\xBF\xBD launch to Friday");
  EXPECT_EQ(badBytes.dropped.decisions, 1);

  const StructuredInsights hugeOwner =
      mustValidate(answer({}, {actionItem("T", {kNotes}, huge, huge)}));
  EXPECT_EQ(hugeOwner.dropped.fields, 2);

  // A parser that recursed without a depth limit could exhaust the stack on this input.
  EXPECT_EQ(StructuredValidation::validate(
                "{\"decisions\":" + std::string(50000, '[') + std::string(50000, ']') + "}",
                kTranscript, {}, "p", "m"),
            std::nullopt);

  // An empty transcript grounds nothing.
  const StructuredInsights emptyTranscript =
      mustValidate(answer({decision("D", {kLaunch})}), {}, "");
  EXPECT_EQ(emptyTranscript.dropped.decisions, 1);
}

}  // namespace
}  // namespace klovi::structured
