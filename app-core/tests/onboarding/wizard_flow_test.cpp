/*
 * Drives the walkthrough with scripted steps, an in-memory settings file and a sink that records
 * log entries. The position, the furthest position and the completed mark live in the stored
 * flags, so a new flow over the same flags carries on where the last one stood. One advance either
 * passes satisfied steps and stops at the next one, or works and verifies the step it stands on
 * and moves one further. Tests seed the flags and script the steps before they call the flow, then
 * compare the answer, the stored keys, the call counts and the log.
 */
#include "klovi/app/onboarding/wizard_flow.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/platform/mem_file_system.h"

namespace klovi::app {
namespace {

using Kind = StepOutcome::Kind;
using Entry = std::pair<std::string, OnboardingOutcome>;

// A step that answers what the test scripts: probes from a queue (the last
// answer repeats), a work result and a verify answer, counting each call.
// Its work keeps the stop token it was given and, once a stop is
// requested, ends cancelled as a long work does.
class ScriptedStep final : public WizardStep {
 public:
  explicit ScriptedStep(std::string id, StepOutcome probe = StepOutcome::needsWork())
      : id_(std::move(id)), probes_{std::move(probe)} {}

  std::string_view id() const override { return id_; }
  StepOutcome probe() override {
    ++probes;
    StepOutcome next = probes_.front();
    // The last answer is left in the queue so that later probes repeat it. front() needs at least
    // one entry, so answerProbes() must not be given an empty queue.
    if (probes_.size() > 1) probes_.pop_front();
    return next;
  }
  std::expected<void, StepError> work() override {
    ++works;
    if (workError) return std::unexpected(StepError::failed(*workError));
    return {};
  }
  // Keeps the token before looking at it, so a test can examine it after a stopped run too. The
  // stopped branch counts the call itself because it does not reach work(), which does its own
  // counting; either way one call adds one.
  std::expected<void, StepError> work(std::stop_token stop) override {
    workStop = stop;
    if (stop.stop_requested()) {
      ++works;
      return std::unexpected(StepError::cancelled("The check was stopped."));
    }
    return work();
  }
  StepOutcome verify() override {
    ++verifies;
    return verifyAnswer;
  }

  void answerProbes(std::deque<StepOutcome> answers) { probes_ = std::move(answers); }

  std::optional<std::string> workError;
  std::optional<std::stop_token> workStop;
  StepOutcome verifyAnswer = StepOutcome::satisfied();
  int probes = 0;
  int works = 0;
  int verifies = 0;

 private:
  std::string id_;
  std::deque<StepOutcome> probes_;
};

class RecordingSink final : public OnboardingLogSink {
 public:
  // The entry is recorded even when the answer is false, so a test can see that the flow did try
  // to log.
  bool log(std::string_view stepID, OnboardingOutcome outcome) override {
    entries.emplace_back(std::string(stepID), outcome);
    return answer;
  }
  std::vector<Entry> entries;
  bool answer = true;
};

class WizardFlowTest : public ::testing::Test {
 protected:
  // Six steps named as the walkthrough names them, each needing work.
  void SetUp() override {
    for (const char* id :
         {"destination", "plugin", "permissions", "models", "launchAtLogin", "firstNote"}) {
      // Shared pointers let the test keep hold of the steps that a flow also holds. Their counts
      // and scripts therefore carry over when a test builds several flows.
      steps_.push_back(std::make_shared<ScriptedStep>(id));
    }
  }

  // Each call gives a new flow over the same flags and steps, which is how the tests stand in for
  // a restart of the application.
  WizardFlow flow(bool withLog = true) {
    std::vector<std::shared_ptr<WizardStep>> list(steps_.begin(), steps_.end());
    return WizardFlow(std::move(list), flags_, withLog ? &sink_ : nullptr);
  }

  ScriptedStep& step(std::size_t i) { return *steps_[i]; }
  std::int64_t stored(std::string_view key) { return flags_.intValue(key); }
  bool completed() { return flags_.boolValue(WizardFlow::kCompletedKey); }
  void store(std::string_view key, std::int64_t value) { ASSERT_TRUE(flags_.set(key, value)); }
  // Asks for the key itself, which tells an index that was removed or not yet written from a
  // stored 0.
  bool has(std::string_view key) { return defaults_.object(key).has_value(); }

  // Declared in order of use: the defaults refer to the file system and the flag storage to the
  // defaults.
  platform::MemFileSystem fs_;
  UserDefaults defaults_{fs_, "/home/u/.config/klovi/user-defaults.json"};
  UserDefaultsFlagStorage flags_{defaults_};
  RecordingSink sink_;
  std::vector<std::shared_ptr<ScriptedStep>> steps_;
};

TEST_F(WizardFlowTest, ANewFlowStandsAtTheStartAndWritesNothing) {
  auto f = flow();
  EXPECT_EQ(f.currentIndex(), 0);
  EXPECT_EQ(f.furthestIndex(), 0);
  EXPECT_FALSE(f.isCompleted());
  // The defaults file does not exist, so building a flow and reading from it wrote nothing.
  EXPECT_FALSE(fs_.lstat(defaults_.path()).has_value());
}

TEST_F(WizardFlowTest, OutOfRangeIndexesReadAsZeroAndTheCountIsValid) {
  // With six steps the accepted values are 0 to 6. 6 stands for being past the last step, while 7
  // and -1 read as 0.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{-1, 0}, {0, 0}, {3, 3},
                                                                    {6, 6},  {7, 0}, {9, 0}};
  for (const auto& [storedValue, read] : cases) {
    store(WizardFlow::kIndexKey, storedValue);
    store(WizardFlow::kFurthestIndexKey, storedValue);
    auto f = flow();
    EXPECT_EQ(f.currentIndex(), read) << storedValue;
    EXPECT_EQ(f.furthestIndex(), read) << storedValue;
  }
  // Not repaired on read.
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 9);
}

TEST_F(WizardFlowTest, AnIndexBeyondTheStepsStartsAdvanceAtTheFirstStep) {
  store(WizardFlow::kIndexKey, 9);
  auto f = flow();
  // Verify answers needsWork, so the flow stays on the first step and the second is not even
  // probed.
  step(0).verifyAnswer = StepOutcome::needsWork();
  EXPECT_EQ(f.advance(), StepOutcome::needsWork());
  EXPECT_EQ(step(0).works, 1);
  EXPECT_EQ(step(1).probes, 0);
}

TEST_F(WizardFlowTest, OneContinueSkipsSatisfiedStepsAndStopsBeforeTheNextStepsWork) {
  // The first three steps are satisfied without work. Index 3 is then the first one that is not,
  // and its own probe answer is what advance returns.
  for (std::size_t i = 0; i < 3; ++i) step(i).answerProbes({StepOutcome::satisfied()});
  step(3).answerProbes({StepOutcome::blocked("Give it a moment.")});
  auto f = flow();

  EXPECT_EQ(f.advance(), StepOutcome::blocked("Give it a moment."));

  EXPECT_EQ(stored(WizardFlow::kIndexKey), 3);
  EXPECT_EQ(stored(WizardFlow::kFurthestIndexKey), 3);
  // A call that has passed satisfied steps does not also run the next one's work: the user has to
  // see that step before pressing Continue on it.
  EXPECT_EQ(step(3).works, 0);
  // Passed steps are logged as completed, and there is no entry yet for the step that is now
  // shown.
  EXPECT_EQ(sink_.entries, (std::vector<Entry>{{"destination", OnboardingOutcome::completed},
                                               {"plugin", OnboardingOutcome::completed},
                                               {"permissions", OnboardingOutcome::completed}}));
  // A restart carries on at the fourth step, whose work the next Continue
  // runs even though its probe answers blocked.
  auto again = flow();
  EXPECT_EQ(again.currentIndex(), 3);
  EXPECT_EQ(again.advance(), StepOutcome::satisfied());
  EXPECT_EQ(step(3).works, 1);
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 4);
  EXPECT_EQ(sink_.entries.back(), (Entry{"models", OnboardingOutcome::completed}));
}

TEST_F(WizardFlowTest, AFailedWorkBlocksWithItsTextAndLeavesTheIndex) {
  step(0).workError =
      "Klovi can't write into that folder: /v. Pick a folder you can save files in.";
  auto f = flow();
  // The work's error text becomes the blocked text unchanged, so it has to be written for the
  // user.
  EXPECT_EQ(f.advance(), StepOutcome::blocked(*step(0).workError));
  EXPECT_EQ(f.currentIndex(), 0);
  // The key is absent rather than 0: a failed step stores no position. Verify is not asked either,
  // since there is nothing to verify.
  EXPECT_FALSE(has(WizardFlow::kIndexKey));
  EXPECT_EQ(step(0).verifies, 0);
  // The reached entry is written before the work runs, so it is there even when the work fails.
  EXPECT_EQ(sink_.entries, (std::vector<Entry>{{"destination", OnboardingOutcome::reached}}));
  // Every attempt logs reached again.
  EXPECT_EQ(f.advance().kind, Kind::blocked);
  EXPECT_EQ(sink_.entries.size(), 2u);
}

// The Continue's stop token reaches the work of the step it runs: a
// Continue stopped (the application quits) ends that work, and the flow
// neither verifies it nor moves on; one that may stop but was not asked
// to runs through.
TEST_F(WizardFlowTest, TheStepsWorkGetsTheContinuesStopToken) {
  const struct {
    const char* what;
    bool given;
    bool requested;
    StepOutcome answer;
    int verifies;
    std::int64_t index;
  } cases[] = {
      {"no token", false, false, StepOutcome::satisfied(), 1, 3},
      {"not stopped", true, false, StepOutcome::satisfied(), 1, 3},
      {"stopped", true, true, StepOutcome::blocked("The check was stopped."), 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStep& permissions = step(2);
    // The cases share one step and one set of flags, so what the last case left is put back here,
    // including the index that a passing case has moved to 3.
    permissions.workStop.reset();
    permissions.verifies = 0;
    store(WizardFlow::kIndexKey, 2);
    std::stop_source quit;
    if (c.requested) quit.request_stop();
    auto f = flow();
    EXPECT_EQ(c.given ? f.advance(quit.get_token()) : f.advance(), c.answer);
    ASSERT_TRUE(permissions.workStop.has_value());
    // A default-made token has no stop state, so stop_possible() tells it from one that belongs to
    // a source.
    EXPECT_EQ(permissions.workStop->stop_possible(), c.given);
    if (c.given) {
      // Two tokens are equal when they share a stop state, so this shows that the work got this
      // very token and not another one.
      EXPECT_TRUE(*permissions.workStop == quit.get_token());
    }
    EXPECT_EQ(permissions.verifies, c.verifies);
    EXPECT_EQ(stored(WizardFlow::kIndexKey), c.index);
  }
}

TEST_F(WizardFlowTest, AVerifyThatIsNotSatisfiedIsAnsweredAndNothingIsStored) {
  for (const StepOutcome& answer : {StepOutcome::needsWork(), StepOutcome::blocked("Not yet.")}) {
    sink_.entries.clear();
    step(1).verifyAnswer = answer;
    // Stored directly by the test, so the furthest index stays absent unless the flow writes it.
    // The check below relies on that.
    store(WizardFlow::kIndexKey, 1);
    auto f = flow();
    EXPECT_EQ(f.advance(), answer);
    EXPECT_EQ(stored(WizardFlow::kIndexKey), 1);
    EXPECT_FALSE(has(WizardFlow::kFurthestIndexKey));
    // The step is logged as reached but not as completed, because its verify was not satisfied.
    EXPECT_EQ(sink_.entries, (std::vector<Entry>{{"plugin", OnboardingOutcome::reached}}));
  }
}

TEST_F(WizardFlowTest, PassingTheLastStepCompletesTheWalkthrough) {
  store(WizardFlow::kIndexKey, 5);
  auto f = flow();
  EXPECT_EQ(f.advance(), StepOutcome::satisfied());
  EXPECT_TRUE(f.isCompleted());
  // 5 plus 1 gives 6, the number of steps, which is how a finished walkthrough is stored.
  EXPECT_EQ(f.currentIndex(), 6);
  EXPECT_EQ(f.furthestIndex(), 6);
  // Completed: nothing is probed or written any more.
  const int probes = step(5).probes;
  EXPECT_EQ(f.advance(), StepOutcome::satisfied());
  EXPECT_EQ(step(5).probes, probes);
}

TEST_F(WizardFlowTest, SkippingPastTheLastStepCompletesWithoutWork) {
  for (auto& s : steps_) s->answerProbes({StepOutcome::satisfied()});
  auto f = flow();
  // One call passes the six satisfied steps in a row and also sets the completed mark, so no
  // further Continue is needed.
  EXPECT_EQ(f.advance(), StepOutcome::satisfied());
  EXPECT_TRUE(f.isCompleted());
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 6);
  EXPECT_EQ(sink_.entries.size(), 6u);
  for (auto& s : steps_) EXPECT_EQ(s->works, 0);
}

TEST_F(WizardFlowTest, AnIndexAtTheCountCompletesWithoutProbing) {
  // The position says finished but the completed mark is missing, as when a run ended between the
  // two writes. advance sets the mark without asking a step.
  store(WizardFlow::kIndexKey, 6);
  auto f = flow();
  EXPECT_EQ(f.advance(), StepOutcome::satisfied());
  EXPECT_TRUE(completed());
  for (auto& s : steps_) EXPECT_EQ(s->probes, 0);
}

TEST_F(WizardFlowTest, AnEmptyWalkthroughCompletesAndMarkCompletedLogsNothing) {
  RecordingSink sink;
  WizardFlow empty({}, flags_, &sink);
  EXPECT_EQ(empty.advance(), StepOutcome::satisfied());
  EXPECT_TRUE(empty.isCompleted());
  // The mark is taken away so that markCompleted() runs as for an unfinished walkthrough. It would
  // log the last step as abandoned, but here there is none to name.
  ASSERT_TRUE(flags_.remove(WizardFlow::kCompletedKey));
  empty.markCompleted();
  EXPECT_TRUE(sink.entries.empty());
  EXPECT_TRUE(has(WizardFlow::kIndexKey));
  // The finished position equals the number of steps, which is 0 here. has() shows that this 0 was
  // really written.
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 0);
  // With no steps the highest index would be -1, so the clamp has to end at 0.
  empty.setIndex(4);
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 0);
}

TEST_F(WizardFlowTest, SetIndexClampsAndLeavesTheCompletedState) {
  // The upper limit is the last step, 5, and not the finished position 6: going to a step must
  // land on one that exists.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{-3, 0}, {2, 2}, {99, 5}};
  for (const auto& [asked, storedValue] : cases) {
    // Set again for each case, as setIndex() removes it.
    ASSERT_TRUE(flags_.set(WizardFlow::kCompletedKey, true));
    flow().setIndex(asked);
    EXPECT_EQ(stored(WizardFlow::kIndexKey), storedValue) << asked;
    EXPECT_FALSE(has(WizardFlow::kCompletedKey)) << asked;
  }
}

TEST_F(WizardFlowTest, GoingBackRemembersThePositionLeftAsReached) {
  store(WizardFlow::kIndexKey, 4);
  // The furthest index is stored below the current one on purpose. Going from 4 to 3 has to raise
  // it from 2 to 4, the position left.
  store(WizardFlow::kFurthestIndexKey, 2);
  auto f = flow();
  f.setIndex(3);
  EXPECT_EQ(stored(WizardFlow::kFurthestIndexKey), 4);
  EXPECT_EQ(f.currentIndex(), 3);
  EXPECT_EQ(f.furthestIndex(), 4);
}

TEST_F(WizardFlowTest, MarkCompletedLogsTheLastStepAbandonedOnce) {
  store(WizardFlow::kIndexKey, 2);
  auto f = flow();
  f.markCompleted();
  f.markCompleted();
  // The entry names the last step, firstNote, although the flow stood at index 2. The second call
  // adds nothing, since the walkthrough is already completed.
  EXPECT_EQ(sink_.entries, (std::vector<Entry>{{"firstNote", OnboardingOutcome::abandoned}}));
  EXPECT_TRUE(f.isCompleted());
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 6);
  EXPECT_EQ(stored(WizardFlow::kFurthestIndexKey), 6);
}

TEST_F(WizardFlowTest, ResetAbandonsTheStepStoodOnAndKeepsTheFurthestIndex) {
  store(WizardFlow::kIndexKey, 2);
  store(WizardFlow::kFurthestIndexKey, 3);
  auto f = flow();
  f.reset();
  // Unlike markCompleted(), reset logs the step at the current index: 2 is permissions.
  EXPECT_EQ(sink_.entries, (std::vector<Entry>{{"permissions", OnboardingOutcome::abandoned}}));
  EXPECT_FALSE(has(WizardFlow::kIndexKey));
  // Starting over drops the position but not how far the user once came.
  EXPECT_EQ(stored(WizardFlow::kFurthestIndexKey), 3);
}

TEST_F(WizardFlowTest, ResetAfterCompletionLogsNothing) {
  auto f = flow();
  f.markCompleted();
  // Clears the abandoned entry that markCompleted() wrote, so what follows is from reset alone. At
  // position 6 there is no step being stood on, and so none to abandon.
  sink_.entries.clear();
  f.reset();
  EXPECT_TRUE(sink_.entries.empty());
  EXPECT_FALSE(has(WizardFlow::kCompletedKey));
  EXPECT_FALSE(has(WizardFlow::kIndexKey));
  EXPECT_EQ(stored(WizardFlow::kFurthestIndexKey), 6);
  EXPECT_EQ(f.currentIndex(), 0);
}

TEST_F(WizardFlowTest, AFailingSinkOrNoSinkNeverStopsTheWalkthrough) {
  sink_.answer = false;
  step(0).answerProbes({StepOutcome::satisfied()});
  // The sink answers false for the first step's entry, yet the flow moves on to index 1 and
  // answers with the second step's probe.
  EXPECT_EQ(flow().advance(), StepOutcome::needsWork());
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 1);
  // This flow has a null sink and works the second step, so it adds no entry.
  EXPECT_EQ(flow(false).advance(), StepOutcome::satisfied());
  EXPECT_EQ(stored(WizardFlow::kIndexKey), 2);
  // The one entry is from the first flow, for the step it passed; the step it stopped at was not
  // logged.
  EXPECT_EQ(sink_.entries.size(), 1u);
}

}  // namespace
}  // namespace klovi::app
