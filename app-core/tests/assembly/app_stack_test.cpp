// The application's stack as klovi-app puts it together, started headless
// over a temporary home: the history it builds loads the ledger's rows into
// a screen's model, beside the running services it starts.
#include "klovi/app/assembly/app_stack.h"

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>

#include "history_model_fixture.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/notes/notes_folder_check.h"

namespace klovi::app {
namespace {

using testing::kGuardMs;

// Takes the temporary home, the services and the ledger helpers from the history fixture, and adds
// only what the stack needs beyond them.
class AppStackTest : public testing::HistoryModelTest {
 protected:
  // Returns the stack with its parts already started. The test relies on that when it expects the
  // outbox count, record bar and import queue to be non-null.
  std::unique_ptr<AppStack> startedStack() {
    auto stack = std::make_unique<AppStack>(
        env(),
        AppStack::Seams{.sys = sys_,
                        .refusals = refusals_,
                        .zone = zone_,
                        .environment = environment_.variables()},
        AppStack::Process{.defaults = defaults_,
                          .keptRegistry = registry_,
                          .notesFolderCheck = std::make_shared<NotesFolderCheck>()});
    stack->startOutboxCount();
    stack->startRecordBar();
    stack->startRecordingsActivity();
    stack->startImportQueue();
    stack->activateStores(true);
    return stack;
  }

  // A fixed zone keeps the run independent of the machine's own setting.
  platform::TimeZone zone_ = platform::TimeZone::utc();
};

TEST_F(AppStackTest, TheStartedStacksHistoryLoadsTheLedgersRowsIntoAScreensModel) {
  appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_1", "ok",
                        recordings() + "/a.m4a", vault() + "/a.md"));
  appendUsage(usageLine(1'700'000'200, "TRANSCRIPT_PENDING_1700000200_1", "ok",
                        recordings() + "/b.m4a", vault() + "/b.md"));
  // Declared before the model, so it is destroyed after it; the model is given a reference to the
  // stack's history.
  const std::unique_ptr<AppStack> stack = startedStack();
  ASSERT_NE(stack->outboxCount, nullptr);
  ASSERT_NE(stack->recordBar, nullptr);
  ASSERT_NE(stack->importQueue, nullptr);

  RecordingsHistoryModel model(
      env(), *stack->history, stack->recordingsActivity.get(), {},
      RecordingsHistoryModel::Shared{sys_, refusals_, defaults_, guard_, splits_, path(""), &pool_,
                                     launchedAt_});
  model.screenAppeared();
  // Rows may arrive later, so the event loop is kept running until both are in or kGuardMs has
  // passed.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return model.hasLoaded() && model.rows().size() == 2; }, kGuardMs));
  // The newest row comes first: 1'700'000'200 is ahead of 1'700'000'100 although it was appended
  // second.
  EXPECT_EQ(model.rows().front().id(), "TRANSCRIPT_PENDING_1700000200_1");
  // Lets work on the shared pool finish before the model and the stack go out of scope.
  pool_.waitForDone();
}

}  // namespace
}  // namespace klovi::app
