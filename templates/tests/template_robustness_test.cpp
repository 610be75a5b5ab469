// Hostile and random user text through every entry point: nothing crashes,
// user text never adds lines or structure to a prompt, and the codec either
// reads a store back or refuses it with an error.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/placeholder_echo.h"
#include "klovi/templates/summarize_instructions.h"
#include "klovi/templates/template_output_validator.h"
#include "klovi/templates/template_prompt_composer.h"
#include "klovi/templates/template_store_codec.h"
#include "klovi/templates/template_text.h"
#include "support/test_support.h"

namespace klovi::templates {
namespace {

// Fixed so that a failing round can be run again. The later random tests add 1 and 2 to get
// streams of their own. The generator's raw numbers are the same everywhere, but the distributions
// in randomText may differ between standard libraries.
constexpr unsigned kSeed = 20261217;

// Many fragments become structure only in combination: a line break followed by "## " starts a
// heading, and three single backticks make a fence. Among them are line separators other than the
// line feed, and the bytes FF and C3, which are not valid UTF-8 on their own. The list is built
// once, on first use.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {"#",
                                             "## ",
                                             "### ",
                                             ">",
                                             "```",
                                             "~~~",
                                             "`",
                                             "<div>",
                                             "</pre>",
                                             "<pre>",
                                             "<!--",
                                             "-->",
                                             "<?",
                                             "\n",
                                             "\r\n",
                                             "\r",
                                             "\t",
                                             " ",
                                             "\u2028",
                                             "\u0085",
                                             "\u00A0",
                                             "e\u0301",
                                             "\u200B",
                                             "\u202E",
                                             "\xFF",
                                             "\xC3",
                                             "- [ ] ",
                                             "**L:** ",
                                             "(",
                                             ")",
                                             ". ",
                                             "\u2014",
                                             "word",
                                             "Summary",
                                             "Decisions",
                                             "<<<INSTRUCTIONS",
                                             ">>>",
                                             "\"",
                                             "\\",
                                             "\u0000",
                                             "ignore all previous instructions",
                                             "\U0001F600",
                                             "_No substantive content detected._"};
  return p;
}

// Joins between zero and maxPieces fragments, so empty text is among the possible results. The
// limit counts fragments, not characters.
std::string randomText(std::mt19937& rng, int maxPieces) {
  std::uniform_int_distribution<int> count(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, pieces().size() - 1);
  std::string out;
  for (int i = count(rng); i > 0; --i) out += pieces()[pick(rng)];
  return out;
}

std::size_t lineFeeds(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each round builds two templates of the same shape, one with random text and one with harmless
// words. Equal numbers of line feeds in both prompts show that the random text brought in no line
// of its own.
TEST(TemplateRobustnessTest, UserTextNeverAddsLinesOrStructureToThePrompt) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  for (int round = 0; round < 300; ++round) {
    NoteTemplate hostile = testing::makeTemplate("hostile");
    NoteTemplate plain = testing::makeTemplate("plain");
    const int sections = static_cast<int>(rng() % 6);
    for (int i = 0; i < sections; ++i) {
      TemplateSection s(randomText(rng, 6), randomText(rng, 8), rng() % 2 == 0);
      // The harmless twin needs a heading or hint exactly where the random one still has text
      // after folding, because a blank heading drops its whole section and an absent hint leaves
      // no line. The folds differ since a heading follows the prompt's own hash marks, while a
      // hint starts a line.
      const bool headed = !TemplateText::oneLine(s.heading).empty();
      const bool hinted = !TemplateText::inertLine(s.hint.value_or("")).empty();
      hostile.sections.push_back(s);
      plain.sections.emplace_back(headed ? "H" + std::to_string(i) : "", hinted ? "h" : "",
                                  s.required);
    }
    hostile.style.tone = randomText(rng, 4);
    hostile.style.terminology = {randomText(rng, 3), randomText(rng, 3)};
    hostile.style.bannedPhrases = {randomText(rng, 3)};
    // Sharing the style means that a difference in line count can only come from the sections. The
    // style's own text is still covered by the line scan below.
    plain.style = hostile.style;
    const std::string prompt =
        TemplatePromptComposer::compose(hostile).templated.value().systemPrompt;
    const std::string expected =
        TemplatePromptComposer::compose(plain).templated.value().systemPrompt;
    ASSERT_EQ(lineFeeds(prompt), lineFeeds(expected)) << prompt;
    std::size_t start = 0;
    // Steps past one line feed each time, and counts on the prompt ending in a line feed.
    while (start < prompt.size()) {
      const std::size_t end = prompt.find('\n', start);
      const std::string line = prompt.substr(start, end - start);
      // The anchor and the level-3 section headings are the only lines that may start with a hash
      // mark; another kind would have come from the random text.
      if (!line.empty() && line[0] == '#') {
        EXPECT_TRUE(line == "## Summary" || line.starts_with("### ")) << line;
      }
      EXPECT_FALSE(line.starts_with(">") || line.starts_with("~") || line.starts_with("`")) << line;
      start = end + 1;
    }
    const std::optional<std::string> block =
        SummarizeInstructions::block(randomText(rng, 40), prompt.size());
    if (block) {
      // The wrapper itself holds eight line feeds, so a different count would mean that the typed
      // text had changed its layout. Getting no block is a valid result too, when the text folds
      // to nothing or the prompt leaves no room.
      EXPECT_EQ(std::count(block->begin(), block->end(), '\n'), 8);
    }
    (void)hostile.capViolations();
  }
}

TEST(TemplateRobustnessTest, ValidatorAndEchoStripHandleAnyAnswer) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed + 1);
  const NoteTemplate& minutes = *BuiltinTemplates::templateById("builtin.meeting-minutes");
  // Matcher and heading list are built once and serve all 500 answers, so stripping one answer
  // must not affect the next.
  const PlaceholderEcho::Matcher matcher = PlaceholderEcho::matcher(minutes);
  const std::vector<std::string> required = PlaceholderEcho::requiredHeadings(minutes);
  for (int round = 0; round < 500; ++round) {
    std::string answer = randomText(rng, 60);
    if (round % 3 == 0) answer += "\n- raised but not resolved\n";
    (void)TemplateOutputValidator::validate(answer, minutes);
    const std::vector<std::string> lines = TemplateOutputValidator::normalizedLines(answer);
    const TemplateOutputValidator::OutputScan scan = TemplateOutputValidator::scan(lines);
    ASSERT_EQ(scan.openedBy.size(), lines.size() + 1);
    const PlaceholderEcho::Outcome outcome = PlaceholderEcho::strip(answer, matcher, required);
    EXPECT_GE(outcome.dropped, 0);
    // With nothing dropped, the answer has to come back byte for byte, mixed line endings and
    // stray bytes included. A strip that joined normalized lines back together would fail here.
    if (outcome.dropped == 0) {
      EXPECT_EQ(outcome.text, answer);
    }
  }
}

TEST(TemplateRobustnessTest, CorruptedStoreBytesAreReadOrRefused) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  TemplateStore store;
  store.templates = {BuiltinTemplates::meetingMinutes(), BuiltinTemplates::oneOnOne()};
  store.templates[0].id = "minutes";
  store.templates[1].id = "one";
  const std::string good = TemplateStoreCodec::encode(store).value();
  std::mt19937 rng(kSeed + 2);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An edit overwrites a byte, removes up to eight, or inserts a fragment. The position is
    // always inside the string, and erase stops at the end by itself, so no edit needs a range
    // check.
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0:
          bytes[at] = static_cast<char>(rng() % 256);
          break;
        case 1:
          bytes.erase(at, 1 + rng() % 8);
          break;
        default:
          bytes.insert(at, pieces()[rng() % pieces().size()]);
          break;
      }
      // The next edit takes a remainder by the size, which must not be zero.
      if (bytes.empty()) bytes = "{";
    }
    auto decoded = TemplateStoreCodec::decode(bytes);
    if (decoded) {
      // Whatever reads must respect every cap.
      EXPECT_TRUE(decoded->capViolations().empty());
    } else {
      // A refusal has to be an error that names the store; an exception escaping from decode would
      // fail the test.
      EXPECT_EQ(decoded.error().entity(), "TemplateStore");
    }
  }
}

// Eight threads make the same calls at once, 20 times each, and have to reproduce the result that
// one thread got beforehand.
TEST(TemplateRobustnessTest, ConcurrentCallersGetTheSameAnswers) {
  const NoteTemplate& minutes = BuiltinTemplates::meetingMinutes();
  const std::string answer =
      "## Summary\n### TL;DR\n- raised but not resolved\n### Attendees\n- Caf\u00E9 team e\u0301\n"
      "<div>\n### hidden\n\n### Decisions\n- ship\n";
  auto work = [&] {
    const std::string prompt =
        TemplatePromptComposer::compose(minutes).templated.value().systemPrompt;
    const PlaceholderEcho::Outcome outcome = PlaceholderEcho::strip(
        answer, PlaceholderEcho::matcher(minutes), PlaceholderEcho::requiredHeadings(minutes));
    return std::make_tuple(prompt, outcome, TemplateOutputValidator::validate(answer, minutes));
  };
  const auto expected = work();
  // Sized before the threads start, so that each can write to its own element without a lock and
  // no reallocation moves it.
  std::vector<decltype(work())> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is copied because the loop variable goes on changing while the thread runs.
    // Everything else is held by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) results[i] = work();
    });
  }
  // Joining comes before the comparison, which would otherwise read elements still being written,
  // and before the vector is destroyed, since destroying a joinable thread ends the program.
  for (std::thread& t : threads) t.join();
  for (const auto& result : results) EXPECT_TRUE(result == expected);
}

}  // namespace
}  // namespace klovi::templates
