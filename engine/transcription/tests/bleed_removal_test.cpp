/*
 * Checks the removal of "me" segments that repeat what an "others" segment says at about the same
 * time. The first tests pin the token sets and similarity scores on their own; the later ones pass
 * whole segment lists to crossTrackDedup and compare what is kept, in input order. Threshold and
 * window come from the call or, where that gives nullopt, from the FixedEnvironment passed in, so
 * each test states its own settings.
 */
#include "klovi/transcription/bleed_removal.h"

#include <gtest/gtest.h>

#include <map>

#include "klovi/platform/fixed_environment.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::seg;
using testing::texts;
using V = std::vector<std::string>;

TEST(BleedRemovalTest, Tokens) {
  EXPECT_EQ(dedupTokens("We should ship it on friday."),
            (TokenSet{"we", "should", "ship", "it", "on", "friday"}));
  // Punctuation goes from the ends of a word, but hyphens stay, as in "-y-". The lone dash leaves
  // no token, and the two forms of "yes" merge because the result is a set.
  EXPECT_EQ(dedupTokens("  \"Well,\n(yes) yes…  — 'x' -y- "),
            (TokenSet{"well", "yes", "x", "-y-"}));
  EXPECT_EQ(dedupTokens("... — !"), TokenSet{});
  // Composed, decomposed and upper-case spellings give one token; the em space U+2003 separates
  // words like a plain space.
  EXPECT_EQ(dedupTokens("Caf\u00e9 cafe\u0301\u2003CAF\u00c9"), TokenSet{"caf\u00e9"});
}

TEST(BleedRemovalTest, Similarities) {
  TokenSet four = {"a", "b", "c", "d"};
  TokenSet twenty;
  for (char c = 'a'; c < 'a' + 20; ++c) twenty.insert(std::string(1, c));
  // The score is the shared tokens over the size of the smaller set: 4 / 4 = 1.0 here, and 2 / 4 =
  // 0.5 for the five-token set below. A set with fewer tokens than the last argument scores 0, as
  // the three-token one does.
  EXPECT_DOUBLE_EQ(tokenSimilarity(four, twenty, 4), 1.0);
  EXPECT_DOUBLE_EQ(tokenSimilarity({"a", "b", "c"}, twenty, 4), 0.0);
  EXPECT_DOUBLE_EQ(tokenSimilarity(four, {"a", "b", "x", "y", "z"}, 4), 0.5);
  // Here the divisor is the union: 4 + 4 - 2 = 6 tokens. An empty set scores 0.
  EXPECT_DOUBLE_EQ(jaccardSimilarity(four, {"a", "b", "x", "y"}), 2.0 / 6.0);
  EXPECT_DOUBLE_EQ(jaccardSimilarity({}, four), 0.0);
}

// Sets no "end", so such a segment has only its start to be placed by; the tests of overlapping
// spans build theirs from JSON instead.
Segment spoken(const char* speaker, double start, const char* text) {
  JSONValue::Object raw;
  raw.emplace("speaker", JSONValue::string(speaker));
  raw.emplace("start", JSONValue::number(start));
  raw.emplace("text", JSONValue::string(text));
  return Segment(std::move(raw));
}

TEST(BleedRemovalTest, DropsMeSegmentsThatEchoTheOthers) {
  struct Case {
    const char* name;
    std::vector<Segment> input;
    std::optional<double> threshold;
    std::optional<double> window;
    V kept;
  };
  // The four echoed words all lie within these twenty, so the score is 4 / 4 = 1.0 and the echo
  // goes. A score over the union would be 4 / 20 = 0.2 and would keep it.
  const char* twentyWords =
      "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho "
      "sigma tau upsilon";
  std::vector<Case> cases = {
      {"same words 1.5 s apart",
       {spoken("others", 10, "We should ship it on friday."),
        spoken("me", 11.5, "we should ship it on Friday")},
       0.7,
       5,
       V{"We should ship it on friday."}},
      {"four words inside twenty",
       {spoken("others", 0, twentyWords), spoken("me", 1, "gamma delta epsilon zeta")},
       0.7,
       5,
       V{twentyWords}},
      {"three distinct words are never enough",
       {spoken("others", 0, "yes I agree with that"), spoken("me", 0, "yes yes I agree")},
       0.7,
       5,
       V{"yes I agree with that", "yes yes I agree"}},
      {"window edge is inside",
       {spoken("others", 10, "one two three four"), spoken("me", 15, "one two three four")},
       0.7,
       5,
       V{"one two three four"}},
      {"just past the window",
       {spoken("others", 10, "one two three four"), spoken("me", 15.01, "one two three four")},
       0.7,
       5,
       V{"one two three four", "one two three four"}},
      {"threshold 0 drops even short text near any others",
       {spoken("others", 1, ""), spoken("me", 2, "hi")},
       0,
       5,
       V{
           "",
       }},
      {"threshold 0 keeps me with no others in the window",
       {spoken("others", 1, ""), spoken("me", 20, "hi")},
       0,
       5,
       V{"", "hi"}},
      {"threshold above 1 drops nothing",
       {spoken("others", 0, "one two three four"), spoken("me", 0, "one two three four")},
       1.01,
       5,
       V{"one two three four", "one two three four"}},
      {"negative window drops nothing",
       {spoken("others", 0, "one two three four"), spoken("me", 0, "one two three four")},
       0.7,
       -1,
       V{"one two three four", "one two three four"}},
      {"others without start counts as 0",
       {seg(R"({"speaker":"others","text":"one two three four"})"),
        spoken("me", 3, "one two three four"), spoken("me", 6, "one two three four")},
       0.7,
       5,
       V{"one two three four", "one two three four"}},
      {"unlabelled and others are never dropped",
       {seg(R"({"text":"one two three four"})"), spoken("others", 0, "one two three four"),
        spoken("others", 0, "one two three four"), spoken("x", 0, "one two three four")},
       0,
       5,
       V{"one two three four", "one two three four", "one two three four", "one two three four"}},
  };
  platform::FixedEnvironment none;  // the values come from the call
  for (const Case& c : cases) {
    EXPECT_EQ(texts(crossTrackDedup(c.input, c.threshold, c.window, none)), c.kept) << c.name;
  }
}

TEST(BleedRemovalTest, OnlySpeechAtTheSameMomentIsBleed) {
  struct Case {
    const char* name;
    std::vector<Segment> input;
    V kept;
  };
  // With both ends known, the spans must overlap as well. The first pair shares six of its smaller
  // set's eight tokens, 6 / 8 = 0.75, enough for the default threshold of 0.7; only the gap
  // between 7.2 and 8 keeps it. The second pair overlaps from 20.3 to 23. The third meets at 8
  // without sharing any time.
  const std::vector<Case> cases = {
      {"the other side agrees a little later: both stay",
       {seg(R"({"start":4,"end":7.2,"speaker":"me",)"
            R"("text":"I think we should ship the release on Friday."})"),
        seg(R"({"start":8,"end":11,"speaker":"others",)"
            R"("text":"Agreed. We will ship the release on Friday."})")},
       V{"I think we should ship the release on Friday.",
         "Agreed. We will ship the release on Friday."}},
      {"the same words at the same time: the echo goes",
       {seg(R"({"start":20,"end":23,"speaker":"others",)"
            R"("text":"We will ship the release on Friday."})"),
        seg(R"({"start":20.3,"end":23.1,"speaker":"me",)"
            R"("text":"we will ship the release on friday"})")},
       V{"We will ship the release on Friday."}},
      {"spans that only touch share no time",
       {seg(R"({"start":4,"end":8,"speaker":"me","text":"one two three four"})"),
        seg(R"({"start":8,"end":11,"speaker":"others","text":"one two three four"})")},
       V{"one two three four", "one two three four"}},
  };
  platform::FixedEnvironment none;
  for (const Case& c : cases) {
    EXPECT_EQ(texts(crossTrackDedup(c.input, std::nullopt, std::nullopt, none)), c.kept) << c.name;
  }
}

TEST(BleedRemovalTest, ReadsItsSettingsFromTheEnvironment) {
  // Four of five tokens are shared, so the score is 0.8, and the starts are 3 apart. Each setting
  // below moves one limit across one of these values.
  std::vector<Segment> input = {spoken("others", 10, "one two three four five"),
                                spoken("me", 13, "one two three four nine")};
  struct Case {
    std::map<std::string, std::string> variables;
    size_t kept;
  };
  // A threshold of 0.9 is above the score and a window of 2 is below the distance, so either keeps
  // both segments. White space around a number is ignored, and text that is no number leaves the
  // default in force.
  const Case cases[] = {
      {{}, 1u},  // 0.8 >= 0.7
      {{{"KLOVI_DEDUP_SIMILARITY_THRESHOLD", " 0.9\n"}}, 2u},
      {{{"KLOVI_DEDUP_TIME_WINDOW", "2"}}, 2u},
      {{{"KLOVI_DEDUP_SIMILARITY_THRESHOLD", "not a number"}}, 1u},
  };
  for (const Case& c : cases) {
    platform::FixedEnvironment env(c.variables);
    EXPECT_EQ(crossTrackDedup(input, std::nullopt, std::nullopt, env).size(), c.kept)
        << (c.variables.empty() ? "defaults" : c.variables.begin()->first);
  }
  // Values given by the caller win over the environment.
  platform::FixedEnvironment strict(
      std::map<std::string, std::string>{{"KLOVI_DEDUP_SIMILARITY_THRESHOLD", "0.9"}});
  // The score of 0.8 reaches the caller's 0.5 but not the environment's 0.9, so a single survivor
  // shows which one was used.
  EXPECT_EQ(crossTrackDedup(input, 0.5, std::nullopt, strict).size(), 1u);
  EXPECT_TRUE(crossTrackDedup({}, std::nullopt, std::nullopt, strict).empty());
}

}  // namespace
}  // namespace klovi::engine
