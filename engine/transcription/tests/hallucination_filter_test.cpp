/*
 * Checks the filter that takes stock phrases, looping text and runs of short repeats out of a
 * transcript. The text helpers are tested first, then whole segments go through
 * hallucinationFilter. It judges each segment by itself before it looks for runs among those that
 * are left, so the order of the two passes affects the result.
 */
#include "klovi/transcription/hallucination_filter.h"

#include <gtest/gtest.h>

#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::seg;
using testing::texts;

TEST(HallucinationFilterTest, NormalizedForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Punctuation and white space go from the ends only, so the hyphen in "bye-bye" stays. Text made
  // of nothing else becomes empty.
  const Case cases[] = {
      {" - Okay! ", "okay"},
      {"\u00a0Thank you.\n", "thank you"},
      {"(Bye-bye…)", "bye-bye"},
      {"...", ""},
      {"  ", ""},
      {"\u2014 MHM \u2013", "mhm"},
      {"Cafe\u0301!", "caf\u00e9"},  // canonically composed
      {"ÉCOLE", "\u00e9cole"},
  };
  for (const Case& c : cases) EXPECT_EQ(HallucinationFilter::normalized(c.in), c.out) << c.in;
}

TEST(HallucinationFilterTest, SuspectTexts) {
  for (const char* text :
       {"Thank you.", " - Okay! ", "...", "\u2014", "", "  ", "? !",
        "Thanks for watching, see you next week", "PLEASE SUBSCRIBE!", "mm-hmm", "Alright."}) {
    EXPECT_TRUE(HallucinationFilter::isSuspect(text)) << text;
  }
  // "thank you all" passes although "Thank you." is suspect: that phrase must be the whole text.
  // "Thanks for watching" above is caught even with more words after it.
  for (const char* text : {"Okay, let's start.", "thank you all", "yes", "Goodbye, Anna."}) {
    EXPECT_FALSE(HallucinationFilter::isSuspect(text)) << text;
  }
}

// Case and punctuation do not hide a repeat. The copies must follow one another, so the two
// separate "went" do not count, and two copies of one word are too few.
TEST(HallucinationFilterTest, RepeatedPhrase) {
  EXPECT_TRUE(HallucinationFilter::hasRepeatedPhrase("no no no no"));
  EXPECT_TRUE(HallucinationFilter::hasRepeatedPhrase("I think so. I think so. I think so."));
  EXPECT_TRUE(HallucinationFilter::hasRepeatedPhrase("Go on, GO ON, go on"));
  EXPECT_FALSE(HallucinationFilter::hasRepeatedPhrase("we went to the market and then went home"));
  EXPECT_FALSE(HallucinationFilter::hasRepeatedPhrase("no no"));
}

TEST(HallucinationFilterTest, FirstPassJudgesEachSegment) {
  struct Case {
    const char* json;
    bool kept;
  };
  // Suspect text goes only with further evidence: a no_speech_prob above 0.6, where 0.6 itself
  // still passes, or a long span such as 0 to 12. A missing text counts as empty and so as
  // suspect, which is why the segment from 4 to 14 goes. A repeated phrase needs a
  // compression_ratio above 2.4. Numbers written as strings are no evidence, and ordinary words
  // stay whatever the numbers say.
  const Case cases[] = {
      {R"({"text":"Thank you.","start":0,"end":3,"no_speech_prob":0.2})", true},
      {R"({"text":"Thank you.","start":0,"end":3,"no_speech_prob":0.7})", false},
      {R"({"text":"Thank you.","start":0,"end":12,"no_speech_prob":0.1})", false},
      {R"({"text":"Thank you.","start":0,"end":3,"no_speech_prob":0.6})", true},
      {R"({"text":"Thank you.","start":0,"end":3,"no_speech_prob":1})", false},
      {R"({"text":"Thanks for watching, see you next week","start":0,"end":4,"no_speech_prob":0.1})",
       true},
      {R"({"text":"Real words here.","start":0,"end":30,"no_speech_prob":0.99})", true},
      {R"({"start":4,"end":14})", false},
      {R"({"start":4,"no_speech_prob":0.2})", true},
      {R"({"text":"...","start":4,"end":5})", true},
      {R"({"text":"no no no no","compression_ratio":2.5})", false},
      {R"({"text":"no no no no","compression_ratio":2.4})", true},
      {R"({"text":"no no no no"})", true},
      {R"({"text":"I think so. I think so. I think so.","compression_ratio":3.0})", false},
      {R"({"text":"we went to the market and then went home","compression_ratio":3.0})", true},
      {R"({"text":"Thank you.","start":"0","end":"30","no_speech_prob":"0.9"})", true},
  };
  for (const Case& c : cases) {
    auto out = hallucinationFilter({seg(c.json)});
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.json;
    if (c.kept && out.size() == 1) {
      // A kept segment must come through with its fields unchanged.
      EXPECT_EQ(out[0], seg(c.json));
    }
  }
}

TEST(HallucinationFilterTest, RunsOfShortRepeatsKeepTheFirst) {
  // These segments carry text alone, so the first pass has no evidence to drop them and only runs
  // decide the result.
  auto run = [](std::vector<const char*> words) {
    std::vector<Segment> segments;
    for (const char* w : words) {
      JSONValue::Object raw;
      raw.emplace("text", JSONValue::string(w));
      segments.emplace_back(std::move(raw));
    }
    return texts(hallucinationFilter(segments));
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(run({"Yes.", "yes", "YES!"}), V{"Yes."});
  EXPECT_EQ(run({"yes", "yes"}), (V{"yes", "yes"}));
  // Three equal texts in a row make a run, two do not. The first "A" is cut off by "B", so it
  // stays beside the one kept from the later run.
  EXPECT_EQ(run({"A", "B", "A", "A", "A"}), (V{"A", "B", "A"}));
  EXPECT_EQ(run({"A", "A", "A", "B", "B", "B", "B"}), (V{"A", "B"}));
  // This is 10 + 1 + 10 + 1 + 9 = 31 characters, one too long to count as a short repeat; the text
  // of 30 below is still short enough.
  const char* thirtyOne = "abcdefghij abcdefghij abcdefghi";
  EXPECT_EQ(run({thirtyOne, thirtyOne, thirtyOne, thirtyOne, thirtyOne}).size(), 5u);
  const char* thirty = "abcdefghij abcdefghij abcdefgh";
  EXPECT_EQ(run({thirty, thirty, thirty}), V{thirty});
  // Thirty user-perceived characters written with combining accents still
  // count as thirty.
  std::string accented;
  // Each round adds two code points and three bytes, so a count of either would exceed thirty.
  for (int i = 0; i < 30; ++i) accented += "e\u0301";
  EXPECT_EQ(run({accented.c_str(), accented.c_str(), accented.c_str()}).size(), 1u);
  // Empty normalised texts never start or join a run.
  EXPECT_EQ(run({"...", "...", "...", "..."}).size(), 4u);
  EXPECT_TRUE(run({}).empty());
}

TEST(HallucinationFilterTest, DroppedSegmentsNoLongerSeparateARun) {
  // "Thank you." goes first because of its 0.9, which leaves three equal texts side by side, and
  // the run shrinks to its first. If runs were sought before that, the longest would be two and
  // all three would stay.
  std::vector<Segment> segments = {
      seg(R"({"text":"right"})"),
      seg(R"({"text":"Thank you.","no_speech_prob":0.9})"),
      seg(R"({"text":"Right."})"),
      seg(R"({"text":"right!"})"),
  };
  EXPECT_EQ(texts(hallucinationFilter(segments)), std::vector<std::string>{"right"});
}

}  // namespace
}  // namespace klovi::engine
