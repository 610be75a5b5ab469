// The split plan: boundaries from the segment starts, the engine's
// candidates moved onto boundaries with the best score winning, snapping,
// placing, switching and removing cuts, active cut times, pieces, the words
// around a boundary and the speaker labels of the transcript list.
#include "klovi/app/history/split_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace klovi::app {
namespace {

// Checks SplitPlan through small plans whose segment starts are plain numbers, so that each
// expected cut can be worked out by hand. A plan takes its boundaries from the segments, places
// the candidates on them as found cuts, and is then edited by adding, switching and removing cuts.
// Active cut times and pieces follow from the cuts that are on. Several tests keep a copy of the
// plan and compare it with the edited one, which shows that a refused edit changed nothing.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Each segment ends where the next one starts and the last runs 3 seconds, so {0, 5, 9} gives 0-5,
// 5-9 and 9-12. Starts that repeat or go back give segments of zero or negative length. A speaker
// list shorter than the starts leaves the rest without a speaker.
std::vector<SplitSegment> segmentsAt(std::vector<double> starts,
                                     std::vector<std::optional<std::string>> speakers = {}) {
  std::vector<SplitSegment> segments;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const double end = i + 1 < starts.size() ? starts[i + 1] : starts[i] + 3;
    segments.push_back({static_cast<int>(i), starts[i], end, "words " + std::to_string(i),
                        i < speakers.size() ? speakers[i] : std::nullopt});
  }
  return segments;
}

SplitPlan plan(std::vector<double> starts, std::vector<SplitCandidate> candidates = {},
               double duration = 0) {
  return SplitPlan(segmentsAt(std::move(starts)), candidates, duration);
}

std::vector<std::string> ids(const SplitPlan& plan) {
  std::vector<std::string> out;
  for (const SplitCut& cut : plan.cuts()) out.push_back(cut.id + (cut.isOn ? "" : " off"));
  return out;
}

TEST(SplitPlanTest, BoundariesAreTheStartsThatComeAfterTheSegmentBefore) {
  EXPECT_EQ(plan({0, 5, 9, 9}).boundaryTimes(), (std::vector<double>{5, 9}));
  EXPECT_EQ(plan({0, 5, 4, 9}).boundaryTimes(), (std::vector<double>{5, 9}));

  const SplitPlan one = plan({2});
  EXPECT_TRUE(one.boundaryTimes().empty());
  EXPECT_FALSE(one.canCut());
  // The single piece starts at 0, not at the segment's start of 2, and its duration is 5 because
  // the segment ends at 2 + 3.
  EXPECT_EQ(one.pieces(), (std::vector<SplitPiece>{{0, std::nullopt, 1, 5}}));

  const SplitPlan none = plan({});
  EXPECT_FALSE(none.canCut());
  EXPECT_EQ(none.pieceCount(), 1);
  EXPECT_EQ(none.segmentIndex(3), std::nullopt);
  EXPECT_EQ(none.segmentIndexForCut(3), std::nullopt);
  EXPECT_EQ(none.duration(), 0);
}

TEST(SplitPlanTest, CandidatesMoveForwardOntoTheNextBoundary) {
  struct Case {
    double t;
    std::optional<double> cut;
  };
  // A time already on a boundary stays there, and 4.2 goes to 5. Zero is dropped although 0.5
  // moves to 5, so only finite times above zero count, and 9.5 is dropped because no boundary
  // follows it.
  const std::vector<Case> cases = {
      {4.2, 5},
      {0.5, 5},
      {5, 5},
      {9, 9},
      {8.9, 9},
      {0, std::nullopt},
      {9.5, std::nullopt},
      {-1, std::nullopt},
      {kNaN, std::nullopt},
      {kInf, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const SplitPlan p = plan({0, 5, 9}, {{c.t, "silence_gap_20s", 0.3}});
    if (!c.cut) {
      EXPECT_TRUE(p.cuts().empty());
      continue;
    }
    ASSERT_EQ(p.cuts().size(), 1u);
    EXPECT_EQ(p.cuts()[0],
              (SplitCut{"found-0", *c.cut, SplitCut::Origin::found("silence_gap_20s"), true}));
  }
}

TEST(SplitPlanTest, TheBestScoredCandidateOfABoundaryWinsAndCutsComeInTimeOrder) {
  // The candidate at 12 has the best score but no boundary after it, so it is dropped. Those at 4
  // and 3 both land on 5, where 0.9 beats 0.5. The id is the index in the list as given, with the
  // dropped one counted, hence found-2.
  const SplitPlan best = plan({0, 5, 9}, {{12, "late", 1}, {4, "low", 0.5}, {3, "high", 0.9}});
  ASSERT_EQ(best.cuts().size(), 1u);
  EXPECT_EQ(best.cuts()[0].id, "found-2");
  EXPECT_EQ(best.cuts()[0].origin, SplitCut::Origin::found("high"));

  const SplitPlan tie = plan({0, 5, 9}, {{4, "first", 0.5}, {3, "second", 0.5}});
  ASSERT_EQ(tie.cuts().size(), 1u);
  EXPECT_EQ(tie.cuts()[0].id, "found-0");

  const SplitPlan ordered = plan({0, 5, 9, 14}, {{13, "c", 0}, {2, "a", 0}, {7, "b", 0}});
  EXPECT_EQ(ids(ordered), (std::vector<std::string>{"found-1", "found-2", "found-0"}));
  EXPECT_EQ(ordered.activeCutTimes(), (std::vector<double>{5, 9, 14}));
}

TEST(SplitPlanTest, DurationIsNeverShorterThanTheSegments) {
  std::vector<SplitSegment> segments = segmentsAt({0, 60});
  segments[1].end = 75.5;
  EXPECT_EQ(SplitPlan(segments, {}, 0).duration(), 75.5);
  EXPECT_EQ(SplitPlan(segments, {}, kNaN).duration(), 75.5);
  EXPECT_EQ(SplitPlan(segments, {}, kInf).duration(), 75.5);
  EXPECT_EQ(SplitPlan(segments, {}, 90).duration(), 90);
}

TEST(SplitPlanTest, TimeLookups) {
  const SplitPlan p = plan({0, 5, 9});
  struct Snap {
    double t;
    std::optional<double> boundary;
  };
  // 7 is 2 away from both 5 and 9, and the earlier wins. 2 goes to 5, since the first segment's
  // start at 0 is not a boundary.
  for (const Snap& c : std::vector<Snap>{
           {7, 5}, {7.1, 9}, {2, 5}, {20, 9}, {5, 5}, {kNaN, std::nullopt}, {kInf, std::nullopt}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(p.snap(c.t), c.boundary);
  }
  EXPECT_EQ(plan({0}).snap(3), std::nullopt);

  struct Index {
    double t;
    int segment;
  };
  // Picks the last segment that starts at or before the time; -3 is held at the first segment and
  // infinity at the last.
  for (const Index& c : std::vector<Index>{{5, 1}, {4.99, 0}, {-3, 0}, {100, 2}, {kInf, 2}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(p.segmentIndex(c.t), c.segment);
  }
  // firstIndex gives the first segment starting at or after the time, and 3, the segment count,
  // when there is none. segmentIndexForCut holds that result at the last segment, so that it can
  // be used as an index.
  EXPECT_EQ(p.firstIndex(4.99), 1);
  EXPECT_EQ(p.firstIndex(5), 1);
  EXPECT_EQ(p.firstIndex(100), 3);
  EXPECT_EQ(p.segmentIndexForCut(100), 2);
  EXPECT_EQ(p.segmentIndexForCut(9), 2);
  EXPECT_EQ(p.segmentIndexForCut(6), 2);
}

TEST(SplitPlanTest, AddingOnABoundaryWithASwitchedOffCutSwitchesItOn) {
  SplitPlan p = plan({0, 5, 9, 14}, {{5, "silence_gap_30s", 0.4}});
  p.toggle("found-0");
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0 off"}));
  // 6 snaps to 5, where the proposed cut is off, so it is switched on and its own id comes back
  // instead of a new manual one.
  EXPECT_EQ(p.addCut(6), "found-0");
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0"}));

  EXPECT_EQ(p.addCut(9.2), "manual-1");
  EXPECT_EQ(p.cuts()[1], (SplitCut{"manual-1", 9, SplitCut::Origin::manual(), true}));
  p.toggle("manual-1");  // a manual cut is deleted, never kept off
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0"}));
  // 13 snaps to 14. The number 1 is not used again after manual-1 was deleted, so an old id does
  // not come to mean another cut.
  EXPECT_EQ(p.addCut(13), "manual-2");
  EXPECT_EQ(p.addCut(14), "manual-2");  // already on that boundary
  EXPECT_EQ(p.nextManual(), 2);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0", "manual-2"}));

  const SplitPlan before = p;
  EXPECT_EQ(p.addCut(kNaN), std::nullopt);
  EXPECT_EQ(p, before);
}

TEST(SplitPlanTest, AddingBeforeASegmentNeedsARealBoundary) {
  SplitPlan p = plan({0, 5, 5, 9});
  const SplitPlan before = p;
  EXPECT_EQ(p.addCutBeforeSegment(0), std::nullopt);
  EXPECT_EQ(p.addCutBeforeSegment(2), std::nullopt);  // starts with the segment before
  EXPECT_EQ(p.addCutBeforeSegment(4), std::nullopt);
  EXPECT_EQ(p.addCutBeforeSegment(-1), std::nullopt);
  EXPECT_EQ(p, before);
  EXPECT_EQ(p.addCutBeforeSegment(3), "manual-1");
  EXPECT_EQ(p.addCutBeforeSegment(1), "manual-2");
  EXPECT_EQ(p.activeCutTimes(), (std::vector<double>{5, 9}));
}

TEST(SplitPlanTest, ProposedCutsSwitchAndStayWhileManualOnesGo) {
  SplitPlan p = plan({0, 5, 9}, {{5, "a", 0}});
  const SplitPlan fresh = p;
  p.toggle("found-0");
  p.toggle("found-0");
  EXPECT_EQ(p, fresh);

  // remove only switches a proposed cut off, so that it can be brought back; a manual cut is
  // erased by remove, by toggle and by setOn with false.
  p.remove("found-0");
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0 off"}));
  p.setOn("found-0", true);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0"}));
  p.setOn("found-0", true);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0"}));

  ASSERT_EQ(p.addCut(9), "manual-1");
  p.setOn("manual-1", false);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0"}));
  ASSERT_EQ(p.addCut(9), "manual-2");
  p.remove("manual-2");
  EXPECT_EQ(ids(p), (std::vector<std::string>{"found-0"}));

  const SplitPlan kept = p;
  p.toggle("found-7");
  p.remove("manual-9");
  p.setOn("nothing", false);
  EXPECT_EQ(p, kept);
}

TEST(SplitPlanTest, NearestCutWithinTheTolerance) {
  SplitPlan p = plan({0, 4, 6, 10}, {{4, "a", 0}, {6, "b", 0}});
  p.toggle("found-1");  // off cuts are found too
  EXPECT_EQ(p.cutNearest(5.9, 0.5)->id, "found-1");
  // The tolerance is inclusive: 4 and 6 are both exactly 1 away from 5 and match at 1 but not at
  // 0.9, and at 0 only the exact time matches.
  EXPECT_EQ(p.cutNearest(5, 1)->id, "found-0");  // equal distance: the earlier
  EXPECT_EQ(p.cutNearest(5, 0.9), std::nullopt);
  EXPECT_EQ(p.cutNearest(6, 0)->id, "found-1");
  EXPECT_EQ(p.cutNearest(6.01, 0), std::nullopt);
  EXPECT_EQ(p.cutNearest(6, -1), std::nullopt);
  EXPECT_EQ(p.cutNearest(6, kNaN), std::nullopt);
  // The distance from infinity to each cut is infinite and would pass an infinite tolerance, so
  // the time itself has to be finite.
  EXPECT_EQ(p.cutNearest(kInf, kInf), std::nullopt);
}

TEST(SplitPlanTest, CutBeforeASegmentPrefersAnActiveOne) {
  SplitPlan p = plan({0, 5, 9}, {{5, "a", 0}});
  p.toggle("found-0");
  EXPECT_EQ(p.cutBeforeSegment(1)->id, "found-0");
  EXPECT_EQ(p.cutBeforeSegment(0), std::nullopt);
  EXPECT_EQ(p.cutBeforeSegment(2), std::nullopt);
  ASSERT_EQ(p.addCut(9), "manual-1");
  EXPECT_EQ(p.cutBeforeSegment(2)->id, "manual-1");
  EXPECT_EQ(plan({}).cutBeforeSegment(0), std::nullopt);
}

TEST(SplitPlanTest, ActiveCutTimesAndPieces) {
  SplitPlan p = plan({0, 5, 9}, {{5, "a", 0}, {9, "b", 0}}, 12);
  p.toggle("found-0");
  EXPECT_EQ(p.activeCutTimes(), (std::vector<double>{9}));
  // With the cut at 5 off, the first two segments form one piece. A piece holds its start, its
  // end, its number of segments and its duration; the last has no end, and its 3 is 12 - 9.
  EXPECT_EQ(p.pieces(), (std::vector<SplitPiece>{{0, 9, 2, 9}, {9, std::nullopt, 1, 3}}));

  SplitPlan first = plan({0, 5, 9}, {{5, "a", 0}}, 12);
  EXPECT_EQ(first.pieces(), (std::vector<SplitPiece>{{0, 5, 1, 5}, {5, std::nullopt, 2, 7}}));
  EXPECT_EQ(first.pieceCount(), 2);

  // Without a duration of its own the last piece runs to the last segment's end.
  std::vector<SplitSegment> segments = segmentsAt({0, 5});
  SplitPlan shortPlan(segments, std::vector<SplitCandidate>{{5, "a", 0}}, 0);
  EXPECT_EQ(shortPlan.pieces().back().duration, 3);
}

TEST(SplitPlanTest, TheWordsAroundABoundary) {
  std::vector<SplitSegment> segments = segmentsAt({0, 5});
  segments[0].text = "one two three four five six seven";
  segments[1].text = "eight  \nnine";
  const SplitPlan p(segments, {}, 0);
  // Six of the seven words before the boundary are kept, those closest to it. A run of spaces and
  // line feeds becomes one space.
  EXPECT_EQ(p.context(5, 6), (SplitBoundaryContext{"two three four five six seven", "eight nine"}));
  EXPECT_EQ(p.context(0, 2), (SplitBoundaryContext{"", "one two"}));
  EXPECT_EQ(p.context(50, 2), (SplitBoundaryContext{"eight nine", ""}));
  EXPECT_EQ(p.context(5, -4), (SplitBoundaryContext{"", ""}));
}

TEST(SplitPlanTest, SpeakerNamesAppearAtEachChange) {
  const SplitPlan labelled(segmentsAt({0, 1, 2, 3}, {"me", "me", "others", std::nullopt}), {}, 0);
  EXPECT_TRUE(labelled.hasSpeakers());
  const std::vector<bool> shown = {labelled.showsSpeaker(0), labelled.showsSpeaker(1),
                                   labelled.showsSpeaker(2), labelled.showsSpeaker(3)};
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true, true}));
  EXPECT_FALSE(labelled.showsSpeaker(-1));
  EXPECT_FALSE(labelled.showsSpeaker(4));

  const SplitPlan others(segmentsAt({0, 1}, {"Speaker 1", "Speaker 2"}), {}, 0);
  // Labels such as Speaker 1 do not make hasSpeakers true, and without speakers showsSpeaker stays
  // false even where the label changes.
  EXPECT_FALSE(others.hasSpeakers());
  EXPECT_FALSE(others.showsSpeaker(0));
  EXPECT_FALSE(others.showsSpeaker(1));
}

TEST(SplitPlanTest, CutsBySegmentShowTheActiveCutOfABoundary) {
  SplitPlan p = plan({0, 5, 9}, {{5, "a", 0}});
  p.toggle("found-0");
  ASSERT_EQ(p.addCutBeforeSegment(2), "manual-1");
  // The map goes from segment index to the cut before that segment. A cut that is off is in it as
  // well, so isOn still has to be read.
  const auto shown = p.cutsBySegment();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown.at(1).id, "found-0");
  EXPECT_EQ(shown.at(2).id, "manual-1");
}

TEST(SplitPlanTest, CopiesAreIndependent) {
  SplitPlan original = plan({0, 5, 9}, {{5, "a", 0}});
  SplitPlan copy = original;
  copy.toggle("found-0");
  EXPECT_TRUE(original.cuts()[0].isOn);
  EXPECT_FALSE(copy.cuts()[0].isOn);
  EXPECT_NE(original, copy);
  // Equal segments in different plans compare equal.
  EXPECT_EQ(plan({0, 5, 9}, {{5, "a", 0}}), original);
}

}  // namespace
}  // namespace klovi::app
