// The split editor model over a resplit script the test writes: loading the
// engine's answer or, without one, the transcript file (unreadable and
// nothing-to-split included), a cancelled load, the clicks on the bar and
// on the boundary rows with the focus they ask for, hover, the archive
// switch, the viewport's range and the bar's label placement.
#include "klovi/app/history/split_editor_model.h"

#include <gtest/gtest.h>

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history_actions_fixture.h"
#include "klovi/app/history/split_bar_layout.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using testing::runUntil;

// Segments starting at 0, 5, 9, 14 and 20, "me" and "others" taking turns,
// as a JSON array.
const std::string kSegments = R"([{"start":0,"end":5,"text":"one two three","speaker":"me"},)"
                              R"({"start":5,"end":9,"text":"four five","speaker":"others"},)"
                              R"({"start":9,"end":14,"text":"six seven","speaker":"me"},)"
                              R"({"start":14,"end":20,"text":"eight","speaker":"others"},)"
                              R"({"start":20,"end":26,"text":"nine ten","speaker":"me"}])";

// Tests script the resplit engine in the fixture's folder and let HistoryActions run it. The audio
// file exists from the start but no transcript does, so a test that wants the fallback has to
// write one at transcript().
class SplitEditorModelTest : public ::testing::Test {
 protected:
  SplitEditorModelTest() {
    std::filesystem::create_directories(f_.root_.path("rec"));
    klovi::testing::writeFile(audio(), "not really audio");
  }

  std::string audio() const { return f_.root_.path("rec/Weekly.m4a"); }
  std::string transcript() const { return audio() + ".transcript.json"; }

  SplitTarget target(SplitDestination destination = SplitDestination::vault(
                         "/vault/Meetings/Weekly sync.md", "/vault/_archive"),
                     bool archivesByDefault = true) const {
    return SplitTarget(audio(), transcript(), std::move(destination), "REC_1", 1700000000.0,
                       archivesByDefault);
  }

  // The candidates run prints `answer` and exits with `status`.
  void engineAnswers(const std::string& answer, int status = 0) {
    // A log line comes before the answer, so the load has to find the JSON among other output. The
    // status lets a test print a good answer and still fail.
    f_.root_.script("klovi-resplit", "echo '[resplit] looking'\necho '" + answer + "'\nexit " +
                                         std::to_string(status));
  }

  // Loading ends through the callback, so the helper runs until it fires. If it does not, the
  // check fails but the model is still returned.
  std::unique_ptr<SplitEditorModel> loaded(SplitTarget t) {
    auto model =
        std::make_unique<SplitEditorModel>(std::move(t), actions_, platform::FileSystem::posix());
    bool done = false;
    model->load([&] { done = true; });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return model;
  }
  std::unique_ptr<SplitEditorModel> loaded() { return loaded(target()); }

  // A ready model whose plan has proposed cuts at 5 ("found-0") and 14
  // ("found-1"), the second switched off.
  std::unique_ptr<SplitEditorModel> editing() {
    // Candidates are moved to a segment start: 4 is nearest to 5, and 13 is nearest to 14. The ids
    // number the candidates from zero.
    engineAnswers(
        R"({"candidates":[{"t":4,"reason":"silence_gap_40s"},{"t":13,"reason":"dialogue:'bye'"}],"segments":)" +
        kSegments + "}");
    auto model = loaded();
    model->toggle("found-1");
    return model;
  }

  // The result keeps the plan's order, so one comparison checks ids, order and state. The model
  // must already have a plan.
  static std::vector<std::string> cuts(const SplitEditorModel& model) {
    std::vector<std::string> out;
    for (const SplitCut& cut : model.plan()->cuts())
      out.push_back(cut.id + (cut.isOn ? "" : " off"));
    return out;
  }

  // f_ must stay above actions_: members are built in this order, and actions_ is made from f_.
  testing::HistoryActionsFixture f_;
  std::shared_ptr<const HistoryActions> actions_ =
      std::make_shared<const HistoryActions>(f_.env(), f_.sys_, f_.refusals_);
};

TEST_F(SplitEditorModelTest, AFreshModelHasOnePieceAndNothingToSplit) {
  SplitEditorModel model(target(), actions_, platform::FileSystem::posix());
  EXPECT_EQ(model.phase(), SplitEditorModel::Phase::loading);
  EXPECT_EQ(model.plan(), std::nullopt);
  EXPECT_EQ(model.pieceCount(), 1);
  EXPECT_FALSE(model.canSplit());
  EXPECT_EQ(model.splitButtonTitle(), "Split into 1");
  EXPECT_TRUE(model.cutTimes().empty());
  EXPECT_EQ(model.hoverBoundary(), std::nullopt);
  EXPECT_EQ(model.hoverContext(), std::nullopt);
  EXPECT_EQ(model.focus(), std::nullopt);
  // Edits without a plan change nothing and name nothing.
  EXPECT_EQ(model.addCut(5), std::nullopt);
  model.clickBar(5, 1);
  EXPECT_EQ(model.plan(), std::nullopt);
}

TEST_F(SplitEditorModelTest, TheEnginesAnswerBecomesThePlan) {
  engineAnswers(R"({"candidates":[{"t":4,"reason":"silence_gap_40s","score":0.6}],)"
                R"("duration_seconds":30,"segments":)" +
                kSegments + "}");
  SplitEditorModel model(target(), actions_, platform::FileSystem::posix());
  std::vector<std::string> order;
  QObject::connect(&model, &SplitEditorModel::planChanged, [&] { order.push_back("plan"); });
  QObject::connect(&model, &SplitEditorModel::phaseChanged, [&] { order.push_back("phase"); });
  bool done = false;
  model.load([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  // The plan is announced before the phase, so a listener that reacts to the ready phase can
  // already read it.
  EXPECT_EQ(order, (std::vector<std::string>{"plan", "phase"}));
  EXPECT_EQ(model.phase(), SplitEditorModel::Phase::ready);
  ASSERT_TRUE(model.plan().has_value());
  EXPECT_EQ(model.plan()->duration(), 30);
  EXPECT_EQ(cuts(model), (std::vector<std::string>{"found-0"}));
  EXPECT_EQ(model.cutTimes(), (std::vector<double>{5}));
  EXPECT_TRUE(model.canSplit());
  EXPECT_EQ(model.splitButtonTitle(), "Split into 2");

  // A second load does nothing, and says so at once.
  bool again = false;
  // No event loop runs between this call and the check, so the callback has to fire inside load().
  // The order list staying at two entries shows that no signal was sent again.
  model.load([&] { again = true; });
  EXPECT_TRUE(again);
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(SplitEditorModelTest, WithoutSegmentsFromTheEngineTheTranscriptFileIsRead) {
  klovi::testing::writeFile(transcript(), R"({"segments":)" + kSegments + "}");
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::vector<std::string> cuts;
    double duration;
  };
  // A failed run loses its candidates too, so that plan has no cuts. A successful answer keeps its
  // candidates and borrows the segments from the file. The duration is the answer's when given, 40
  // here, and otherwise the end of the last segment, 26.
  const std::vector<Case> cases = {
      {"the engine fails", R"({"candidates":[{"t":4}]})", 1, {}, 26},
      {"an answer without segments",
       R"({"candidates":[{"t":4}],"duration_seconds":40})",
       0,
       {"found-0"},
       40},
      {"an answer with no segment",
       R"({"candidates":[{"t":4}],"segments":[]})",
       0,
       {"found-0"},
       26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engineAnswers(c.answer, c.status);
    auto model = loaded();
    EXPECT_EQ(model->phase(), SplitEditorModel::Phase::ready);
    ASSERT_TRUE(model->plan().has_value());
    EXPECT_EQ(model->plan()->segments().size(), 5u);
    EXPECT_EQ(cuts(*model), c.cuts);
    EXPECT_EQ(model->plan()->duration(), c.duration);
  }
}

TEST_F(SplitEditorModelTest, UnreadableAndNothingToSplit) {
  // The run succeeds but prints no JSON, and there is no transcript file yet to fall back on.
  engineAnswers("not an answer");
  auto unreadable = loaded();
  EXPECT_EQ(unreadable->phase(), SplitEditorModel::Phase::unreadable);
  EXPECT_EQ(unreadable->plan(), std::nullopt);

  // The file may also be a bare array. Both segments start at 0, so there is no later boundary to
  // cut at.
  klovi::testing::writeFile(transcript(), R"([{"start":0,"text":"a"},{"start":0,"text":"b"}])");
  auto single = loaded();
  EXPECT_EQ(single->phase(), SplitEditorModel::Phase::nothingToSplit);
  EXPECT_EQ(single->plan(), std::nullopt);

  klovi::testing::writeFile(transcript(), R"({"segments":[{"start":0}]})");
  auto empty = loaded();
  EXPECT_EQ(empty->phase(), SplitEditorModel::Phase::nothingToSplit);
}

TEST_F(SplitEditorModelTest, ACancelledLoadLeavesTheModelLoadingUntilItLoadsAgain) {
  // Nothing writes to this FIFO, so the script blocks in read and the load cannot finish before
  // cancelLoad() is called.
  const std::string gate = f_.root_.signalFifo();
  // The first run waits on the FIFO; the cancel kills it.
  f_.root_.script("klovi-resplit", "read -r line < '" + gate + "'\necho '{\"candidates\":[]}'");
  SplitEditorModel model(target(), actions_, platform::FileSystem::posix());
  bool cancelledDone = false;
  model.load([&] { cancelledDone = true; });
  model.cancelLoad();
  EXPECT_EQ(model.phase(), SplitEditorModel::Phase::loading);

  engineAnswers(R"({"candidates":[],"segments":)" + kSegments + "}");
  bool done = false;
  model.load([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(model.phase(), SplitEditorModel::Phase::ready);
  // This is checked last, after the second load has kept events running, so that a late callback
  // from the cancelled run would show.
  EXPECT_FALSE(cancelledDone);
}

TEST_F(SplitEditorModelTest, ClickingTheBarTogglesTheNearestCutOrPlacesOne) {
  auto model = editing();
  // Within the slop of the proposed cut at 5: off, then on again.
  model->clickBar(5.4, 1);
  // 5.4 is 0.4 away from the cut at 5, inside the slop of 1. The focus names the segment that
  // starts at the cut, index 1, and a request number that goes up with each click.
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0 off", "found-1 off"}));
  EXPECT_EQ(model->focus(), (SplitFocus{1, 1}));
  model->clickBar(5.4, 1);
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "found-1 off"}));
  EXPECT_EQ(model->focus(), (SplitFocus{1, 2}));  // the same segment, a new request

  // Away from every cut: a manual cut at the nearest boundary.
  model->clickBar(10, 0.5);
  // The cuts at 5 and 14 lie 5 and 4 away from 10, beyond the slop of 0.5, so the click places one
  // at the nearest segment start, 9. Cuts are listed by time, which puts it between the two
  // proposed ones.
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "manual-1", "found-1 off"}));
  EXPECT_EQ(model->focus(), (SplitFocus{2, 3}));
  // On the manual cut: deleted, and still focused.
  model->clickBar(9.2, 0.5);
  // Switching off a manual cut removes it, whereas a proposed one stays in the list as off and can
  // come back. The freed number is not used again: the next manual cut is manual-2.
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "found-1 off"}));
  EXPECT_EQ(model->focus(), (SplitFocus{2, 4}));
  model->clickBar(20, 0);
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "found-1 off", "manual-2"}));
  EXPECT_EQ(model->focus(), (SplitFocus{4, 5}));

  // Near a switched-off cut's boundary with no cut in reach: it comes on.
  model->clickBar(15.5, 0.5);
  // The cut at 14 is 1.5 away, outside the slop, so the click goes on to place one. The nearest
  // start is 14, where a cut already exists, and that cut is switched on instead of doubled.
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "found-1", "manual-2"}));
  EXPECT_EQ(model->cutTimes(), (std::vector<double>{5, 14, 20}));
  EXPECT_EQ(model->pieceCount(), 4);
  EXPECT_EQ(model->splitButtonTitle(), "Split into 4");
}

TEST_F(SplitEditorModelTest, EqualDistancesAndAZeroSlop) {
  auto model = editing();
  ASSERT_EQ(model->addCut(9), "manual-1");
  // 7 lies 2 from the cuts at 5 and 9: the earlier in the list is toggled.
  model->clickBar(7, 2);
  // A distance equal to the slop still counts as in reach, since both cuts are exactly 2 away.
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0 off", "manual-1", "found-1 off"}));
  // A slop of 0 toggles only a cut exactly at the time.
  model->clickBar(9, 0);
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0 off", "found-1 off"}));
}

TEST_F(SplitEditorModelTest, BoundaryRowsAndTheCutControls) {
  auto model = editing();
  int published = 0;
  QObject::connect(model.get(), &SplitEditorModel::planChanged, [&] { ++published; });
  model->clickBoundary(0);  // nothing lies before the first segment
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "found-1 off"}));
  model->clickBoundary(3);
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "found-1"}));
  model->clickBoundary(2);
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0", "manual-1", "found-1"}));
  EXPECT_EQ(model->focus(), std::nullopt);  // rows never move the focus

  // Switching off and removing end differently by kind: the manual cut is deleted, while the
  // proposed one is kept as off. An unknown id is ignored.
  model->setCut("manual-1", false);
  model->remove("found-0");
  model->toggle("found-1");
  model->setCut("no such cut", true);
  EXPECT_EQ(cuts(*model), (std::vector<std::string>{"found-0 off", "found-1 off"}));
  EXPECT_EQ(model->addCutBeforeSegment(4), "manual-2");
  EXPECT_EQ(model->addCutBeforeSegment(0), std::nullopt);
  // Every edit publishes the plan, changed or not.
  EXPECT_EQ(published, 9);
}

TEST_F(SplitEditorModelTest, HoverShowsTheBoundaryAndItsWords) {
  auto model = editing();
  int modelSignals = 0;
  int hoverSignals = 0;
  QObject::connect(model.get(), &SplitEditorModel::planChanged, [&] { ++modelSignals; });
  QObject::connect(&model->hover(), &SplitHover::timeChanged, [&] { ++hoverSignals; });
  model->setHoverTime(8);
  // 8 is 1 away from the start at 9 and 3 away from the one at 5. The context is the text on
  // either side of the chosen boundary.
  EXPECT_EQ(model->hoverBoundary(), 9);
  EXPECT_EQ(model->hoverContext(), (SplitBoundaryContext{"four five", "six seven"}));
  model->setHoverTime(std::nullopt);
  EXPECT_EQ(model->hoverBoundary(), std::nullopt);
  EXPECT_EQ(model->hoverContext(), std::nullopt);
  EXPECT_EQ(hoverSignals, 2);
  EXPECT_EQ(modelSignals, 0);
}

TEST_F(SplitEditorModelTest, TheArchiveSwitchNeedsAnArchivableNote) {
  struct Case {
    const char* name;
    SplitDestination destination;
    bool archivesByDefault;
    std::optional<std::string> label;
    bool startsOn;
  };
  // The label takes the note's file name without ".md". The default sets just the starting
  // position and cannot switch on what is impossible: with a missing or empty folder, or a
  // profile, the switch starts off.
  const std::vector<Case> cases = {
      {"a vault note with an archive folder",
       SplitDestination::vault("/vault/Meetings/Weekly sync.md", "/vault/_archive"), true,
       "Archive \u201CWeekly sync\u201D", true},
      {"the same, not archived by default",
       SplitDestination::vault("/vault/Meetings/Weekly sync.md", "/vault/_archive"), false,
       "Archive \u201CWeekly sync\u201D", false},
      {"no archive folder", SplitDestination::vault("/vault/Weekly sync.md", std::nullopt), true,
       std::nullopt, false},
      {"an empty archive folder", SplitDestination::vault("/vault/Weekly sync.md", ""), true,
       std::nullopt, false},
      {"a profile", SplitDestination::profile("notes"), true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitEditorModel model(target(c.destination, c.archivesByDefault), actions_,
                           platform::FileSystem::posix());
    EXPECT_EQ(model.archiveLabel(), c.label);
    EXPECT_EQ(model.canArchive(), c.label.has_value());
    EXPECT_EQ(model.archiveOriginal(), c.startsOn);
  }
}

TEST_F(SplitEditorModelTest, TheViewportCoversTheVisibleSegments) {
  auto model = editing();
  SplitViewport& viewport = model->viewport();
  int changes = 0;
  QObject::connect(&viewport, &SplitViewport::visibleChanged, [&] { ++changes; });
  EXPECT_EQ(viewport.range(*model->plan()), std::nullopt);
  viewport.appeared(4);
  viewport.appeared(2);
  viewport.appeared(3);
  // The range runs from the start of the lowest visible segment, 9 for index 2, to the end of the
  // highest, 26 for index 4. The order in which they appeared does not matter.
  EXPECT_EQ(viewport.range(*model->plan()), (std::pair<double, double>{9, 26}));
  viewport.disappeared(4);
  EXPECT_EQ(viewport.range(*model->plan()), (std::pair<double, double>{9, 20}));
  viewport.appeared(5);
  // The plan has segments 0 to 4. One visible index outside it, such as 5 or -1, voids the whole
  // range even though 2 and 3 are still visible.
  EXPECT_EQ(viewport.range(*model->plan()), std::nullopt);
  viewport.disappeared(5);
  viewport.appeared(-1);
  EXPECT_EQ(viewport.range(*model->plan()), std::nullopt);
  // Five appearances and two disappearances each send one signal, including those for indices that
  // the plan does not have.
  EXPECT_EQ(changes, 7);
}

TEST(SplitBarLayoutTest, LabelsStayInsideTheBar) {
  struct Case {
    double centre, label, bar, leading;
  };
  // The label is centred and then held between 0 and the bar width minus its own. With centre 290
  // and width 40 it would start at 270, but the limit is 260; with centre 10 it would start at -10
  // and moves to 0. A label wider than the bar also starts at 0.
  const std::vector<Case> cases = {
      {10, 40, 300, 0},   {290, 40, 300, 260}, {150, 40, 300, 130},
      {150, 300, 300, 0}, {150, 400, 300, 0},  {20, 40, 300, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitBarLayout::leading(c.centre, c.label, c.bar), c.leading)
        << c.centre << " " << c.label << " " << c.bar;
  }
}

}  // namespace
}  // namespace klovi::app
