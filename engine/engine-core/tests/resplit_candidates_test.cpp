// Split candidates: pauses and sign-off phrases found in a transcript,
// sorted and merged, from tables of small cases and a forty-minute
// two-speaker transcript of the shape the engine writes.
#include "klovi/engine/resplit_candidates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::seg;

// One table row: the segments go in as written, and the candidates must come back in the order
// listed.
struct Case {
  const char* name;
  std::vector<std::string> segments;  // JSON objects
  std::vector<ResplitCandidate> expected;
};

// Keeps the order of the rows, which matters because a pause runs from one segment's end to the
// start of the next.
std::vector<Segment> parse(const std::vector<std::string>& objects) {
  std::vector<Segment> out;
  for (const std::string& object : objects) out.push_back(seg(object));
  return out;
}

TEST(ResplitCandidatesTest, FindsPausesAndPhrasesAsTheTableSays) {
  // A pause counts from 30 s on and sits at the start of the later segment. It scores gap / 600 +
  // 0.5, capped at 0.95: 30 s gives 0.55, and 600 s would give 1.5 but stays at 0.95. The label
  // drops the fraction while the score keeps it, so 45.7 s reads "45s" but scores 45.7 / 600 +
  // 0.5. A phrase sits at its segment's end, or at the start when the end is missing or not a
  // number.
  const std::vector<Case> cases = {
      {"pause of exactly 30 s",
       {R"({"start":90,"end":100.0,"text":"a"})", R"({"start":130.0,"end":131,"text":"b"})"},
       {{130, "silence_gap_30s", 0.55}}},
      {"pause of 29.9 s",
       {R"({"start":90,"end":100.0,"text":"a"})", R"({"start":129.9,"end":131,"text":"b"})"},
       {}},
      {"pause truncated to whole seconds",
       {R"({"start":0,"end":10,"text":"a"})", R"({"start":55.7,"end":60,"text":"b"})"},
       {{55.7, "silence_gap_45s", 45.7 / 600 + 0.5}}},
      {"pause of 600 s is capped",
       {R"({"start":0,"end":10,"text":"a"})", R"({"start":610,"end":611,"text":"b"})"},
       {{610, "silence_gap_600s", 0.95}}},
      {"overlap adds nothing",
       {R"({"start":0,"end":50,"text":"a"})", R"({"start":10,"end":60,"text":"b"})"},
       {}},
      {"pause with a string time is skipped",
       {R"({"start":0,"end":"10","text":"a"})", R"({"start":100,"end":101,"text":"b"})"},
       {}},
      {"negative times are unusable",
       {R"({"start":-100,"end":-50,"text":"a"})", R"({"start":0,"end":1,"text":"b"})"},
       {}},
      {"first matching pattern wins",
       {R"({"start":0,"end":12.5,"text":"OK, thanks everyone, talk soon."})"},
       {{12.5, "dialogue:'alright, thanks'", 0.75}}},
      {"text is lower-cased first",
       {R"({"start":0,"end":3,"text":"I HAVE TO RUN"})"},
       {{3, "dialogue:'I gotta jump/hop'", 0.85}}},
      {"bye now", {R"({"start":0,"end":3,"text":"bye now"})"}, {{3, "dialogue:'bye'", 0.6}}},
      {"bye, everyone",
       {R"({"start":0,"end":3,"text":"bye, everyone"})"},
       {{3, "dialogue:'bye'", 0.6}}},
      {"bye bye", {R"({"start":0,"end":3,"text":"bye bye"})"}, {{3, "dialogue:'bye'", 0.6}}},
      {"bye at the end", {R"({"start":0,"end":3,"text":"ok bye"})"}, {}},
      {"bye. at the end", {R"({"start":0,"end":3,"text":"ok bye."})"}, {}},
      {"see you with its ellipsis label",
       {R"({"start":0,"end":4,"text":"See you tomorrow"})"},
       {{4, "dialogue:'see you \u2026'", 0.8}}},
      {"missing end uses start",
       {R"({"start":42,"text":"let's wrap up"})"},
       {{42, "dialogue:'let's wrap up'", 0.85}}},
      {"string end uses start",
       {R"({"start":42,"end":"x","text":"let's wrap up"})"},
       {{42, "dialogue:'let's wrap up'", 0.85}}},
      {"no time at all", {R"({"text":"let's wrap up"})"}, {}},
      {"blank text", {R"({"start":0,"end":1,"text":"  \n "})"}, {}},
      {"text not a string", {R"({"start":0,"end":1,"text":7})"}, {}},
      {"no segments", {}, {}},
      {"one segment without a phrase", {R"({"start":0,"end":1,"text":"hello"})"}, {}},
      {"phrase within 10 s replaces a weaker pause",
       {R"({"start":0,"end":100,"text":"a"})",
        R"({"start":130,"end":135,"text":"thanks for your time"})"},
       {{135, "dialogue:'thanks for your time'", 0.8}}},
      {"phrase within 10 s scoring no higher is dropped",
       {R"({"start":0,"end":100,"text":"a"})", R"({"start":160,"end":165,"text":"bye now"})"},
       {{160, "silence_gap_60s", 0.6}}},
      {"pause sorts before a phrase at the same time and wins a tie",
       {R"({"start":0,"end":10,"text":"a"})", R"({"start":340,"end":340,"text":"bye now"})"},
       {{340, "silence_gap_330s", 0.95}}},
      {"a run of close candidates moves forward",
       {R"({"start":0,"end":0,"text":"bye now"})", R"({"start":1,"end":8,"text":"take care"})",
        R"({"start":9,"end":15,"text":"let's wrap up"})"},
       {{15, "dialogue:'let's wrap up'", 0.85}}},
      {"candidates 10 s apart are both kept",
       {R"({"start":0,"end":5,"text":"take care"})", R"({"start":6,"end":15,"text":"take care"})"},
       {{5, "dialogue:'take care'", 0.65}, {15, "dialogue:'take care'", 0.65}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Candidates less than 10 s apart merge, and the later one wins only with a higher score. In
    // the run of three, "bye" at 0 (0.6) gives way to "take care" at 8 (0.65), which gives way to
    // "let's wrap up" at 15 (0.85). Distance is thus measured from the candidate currently kept,
    // not from the first of the run. Times of 5 and 15 are exactly 10 s apart and both stay.
    EXPECT_EQ(ResplitCandidates::candidates(parse(c.segments)), c.expected);
  }
}

TEST(ResplitCandidatesTest, EveryPatternMatchesItsPhraseAndNothingElse) {
  // Each pair is a spoken phrase and the label expected for it. The rows follow the order of
  // signOffPatterns(), so a new pattern needs a row at the same position.
  const std::vector<std::pair<std::string, std::string>> phrases = {
      {"ok let me jump off now", "let me jump"},
      {"sorry, i've got to hop", "I gotta jump/hop"},
      {"well i'll let you go", "I'll let you go"},
      {"thanks for the time today", "thanks for your time"},
      {"all right. thanks", "alright, thanks"},
      {"thanks, folks", "thanks everyone"},
      {"really appreciate the time", "appreciate it"},
      {"see you next week", "see you \u2026"},
      {"talk to you later", "talk soon/later"},
      {"catch you next time", "catch you later"},
      {"have a great weekend", "have a good one"},
      {"take it easy", "take care"},
      {"bye, team", "bye"},
      {"next on the agenda is hiring", "next agenda item"},
      {"okay, let's move on", "moving on"},
      {"lets wrap", "let's wrap up"},
      {"we can stop here", "we can end here"},
      {"please end the recording", "end the recording"},
      {"i'm stopping recording", "stopping the recording"},
  };
  // Equal sizes make the index below valid for both lists and make a pattern without a phrase fail
  // the test.
  ASSERT_EQ(ResplitCandidates::signOffPatterns().size(), phrases.size());
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    SCOPED_TRACE(phrases[i].first);
    // A single segment cannot produce a pause, so whatever is found comes from the phrase. The
    // doubled braces are fmt's escape for literal ones.
    const auto found = ResplitCandidates::candidates(
        {seg(fmt::format(R"({{"start":0,"end":1,"text":"{}"}})", phrases[i].first))});
    // ASSERT stops the test before found[0] could be read from an empty list.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].reason, "dialogue:'" + phrases[i].second + "'");
    // The pattern at the same index must supply the weight, which catches a phrase claimed by
    // another pattern with a different weight.
    EXPECT_EQ(found[0].score, ResplitCandidates::signOffPatterns()[i].weight);
  }
  // Near misses: "jumped", "byebye" and "thanksgiving" contain words from the patterns but must
  // not match as parts of longer words.
  for (const char* plain : {"the project jumped ahead", "byebye", "thanksgiving plans",
                            "next steps are clear", "we stopped the recorder test"}) {
    SCOPED_TRACE(plain);
    EXPECT_TRUE(ResplitCandidates::candidates(
                    {seg(fmt::format(R"({{"start":0,"end":1,"text":"{}"}})", plain))})
                    .empty());
  }
}

// Forty minutes of two people talking in 6-second turns, as the engine
// writes a transcript ("speaker" me and others, decimal times), with three
// long pauses and sign-offs where one meeting ends and the next begins.
TEST(ResplitCandidatesTest, FortyMinuteRecordingGetsItsMeetingBoundaries) {
  std::vector<Segment> segments;
  // Text and speaker are pasted into the JSON unescaped, so they must not contain quotes or
  // backslashes. The call does not advance the clock t.
  auto say = [&segments](double start, double end, const std::string& speaker,
                         const std::string& text) {
    segments.push_back(seg(fmt::format(
        R"({{"start":{:.2f},"end":{:.2f},"text":"{}","speaker":"{}","no_speech_prob":0.01}})",
        start, end, text, speaker)));
  };
  // The clock in seconds, shared by the talk blocks and the single lines. talk() moves it forward
  // itself; after say() it must be moved by hand.
  double t = 0;
  auto talk = [&](double until, const std::string& topic) {
    bool me = true;
    // A turn is added only if all 6 s fit, so a block may stop short: from 699 towards 1380 there
    // is room for 113 turns, ending at 1377. The half second between turns is far too short to
    // count as a pause.
    while (t + 6 <= until) {
      say(t, t + 5.5, me ? "me" : "others", fmt::format("we keep working on the {} plan", topic));
      me = !me;
      t += 6;
    }
  };
  talk(600, "budget");                                         // 0:00 - 10:00
  say(t, t + 4, "others", "Thanks for your time, everyone.");  // ends 10:04
  // The sign-off ran from 600 to 604, so the next meeting starts at 699.
  t = 600 + 4 + 95;                                            // 95 s pause
  talk(1380, "hiring");                                        // 11:39 - 23:00
  say(t, t + 3, "me", "Okay, moving on to the roadmap.");      // a topic change
  // The 3 s line is followed by 3 s of silence, well under the 30 s limit, so the topic change
  // brings no pause candidate with it.
  t += 6;
  talk(1800, "roadmap");
  // Two phrases match here, but a segment yields one candidate, and the jump pattern comes before
  // "see you" in the list.
  say(t, t + 3, "others", "Alright, I gotta jump, see you tomorrow.");  // ends ~30:03
  t += 3 + 300;                                                         // 300 s pause
  talk(2400, "launch");                                                 // to 40:00
  // Guards the setup: the last turn starts at 2394 and ends at 2399.5, so the transcript really
  // spans forty minutes.
  ASSERT_GT(segments.back().end().value(), 2390);

  const std::vector<ResplitCandidate> found = ResplitCandidates::candidates(segments);
  // The sign-off at 10:04 and the pause after it are 95 s apart: both stay.
  // The topic change is alone. The sign-off at the third boundary (0.85)
  // and its 300 s pause (0.95) are 300 s apart: both stay.
  ASSERT_EQ(found.size(), 5u) << found.size();
  EXPECT_EQ(found[0], (ResplitCandidate{604, "dialogue:'thanks for your time'", 0.8}));
  EXPECT_EQ(found[1], (ResplitCandidate{699, "silence_gap_95s", 95.0 / 600 + 0.5}));
  EXPECT_EQ(found[2].reason, "dialogue:'moving on'");
  EXPECT_EQ(found[3].reason, "dialogue:'I gotta jump/hop'");
  EXPECT_EQ(found[4].reason, "silence_gap_300s");
  // 300 / 600 + 0.5 would be 1.0, so this also checks the cap on the score.
  EXPECT_EQ(found[4].score, 0.95);
  // The sign-off is placed at its end, 1800, and the pause at the start of the next talk, 2100.
  EXPECT_EQ(found[4].t - found[3].t, 300);
}

}  // namespace
}  // namespace klovi::engine
