/*
 * Guards the fixed system prompt against accidental edits and checks the values derived from it.
 * Size, line count and a few sample lines pin the text, so an intended change of wording means
 * updating these numbers too. The remaining tests cover the example sentences inside the prompt
 * and the matcher that spots a model repeating them instead of answering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "klovi/structured/structured_prompt.h"

namespace klovi::structured {
namespace {

// Splits at line feeds and keeps empty lines. The piece after the last line feed is added before
// the loop ends, so a trailing line feed would show up as one more, empty line.
std::vector<std::string> promptLines() {
  std::vector<std::string> lines;
  std::string_view rest = StructuredPrompt::system;
  for (;;) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

TEST(StructuredPrompt, IsThirtySixAsciiLinesWithoutFinalLineFeed) {
  const std::string_view prompt = StructuredPrompt::system;
  EXPECT_EQ(prompt.size(), 2322u);
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
  // comparison.
  EXPECT_TRUE(std::all_of(prompt.begin(), prompt.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_NE(prompt.back(), '\n');
  const std::vector<std::string> lines = promptLines();
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[0],
            "You extract decisions and action items from a transcript. You output JSON and "
            "nothing else.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[12], R"(      "confidence": "high" | "medium" | "low",)");
  EXPECT_EQ(
      lines[20],
      R"(      "due_text": "when it is due, copied word-for-word from the transcript, or null",)");
  EXPECT_EQ(lines[23], "  ]");
  EXPECT_EQ(
      lines[32],
      R"(- "due_text": copy the words the transcript used ("by Thursday", "next week", )"
      R"("before the launch"). Do not convert it to a date. If no timing was stated, use null.)");
  EXPECT_EQ(lines[35],
            "- Output the JSON object only. No prose before it, no explanation after it, no "
            "markdown fences.");
}

// The same sentence is listed twice, once for the statement and once for the task; duplicates are
// kept.
TEST(StructuredPrompt, PlaceholdersAreTheStatementAndTaskExamples) {
  EXPECT_EQ(StructuredPrompt::placeholderTexts(),
            (std::vector<std::string>{"one sentence, in your own words",
                                      "one sentence, in your own words"}));
}

// Case and a closing full stop make no difference. The example text for quotes is not a
// placeholder and must not match. The address check shows that repeated calls return one shared
// matcher.
TEST(StructuredPrompt, EchoMatcherRecognisesTheExampleOnly) {
  const auto& matcher = StructuredPrompt::placeholderEchoMatcher();
  EXPECT_TRUE(matcher.matches("one sentence, in your own words"));
  EXPECT_TRUE(matcher.matches("One sentence, in your own words."));
  EXPECT_FALSE(matcher.matches("We ship on Friday"));
  EXPECT_FALSE(matcher.matches("a verbatim span copied from the transcript"));
  EXPECT_EQ(&matcher, &StructuredPrompt::placeholderEchoMatcher());
}

}  // namespace
}  // namespace klovi::structured
