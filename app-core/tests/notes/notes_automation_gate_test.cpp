// The Automation permission gate: its decisions over injected operations
// (the gate's own seam), and its live operations on a real store file.
#include "klovi/app/notes/notes_automation_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notes_fixture.h"

namespace klovi::app {
namespace {

using P = NotesAutomationPermission;
using testing::offMain;

// Operations that count their calls; Notes comes up after `startsAfter`
// running checks (never when negative).
struct Counted {
  int probes = 0, asks = 0, runningChecks = 0, launches = 0, sleeps = 0;
  // Both the probe and the ask answer with this status, so a test tells them apart by their
  // counts.
  int32_t status = 0;
  int startsAfter = 0;
  bool running = false;

  // The operations capture `this`, so the Counted must outlive the gate made from it. In the comma
  // expressions the call is counted first and the value after the comma is returned.
  NotesAutomationGate gate() {
    return NotesAutomationGate({[this](std::string_view) { return ++probes, status; },
                                [this](std::string_view) { return ++asks, status; },
                                [this](std::string_view) {
                                  ++runningChecks;
                                  // Notes can come up only after a launch, and then stays up. The
                                  // count includes checks made before the launch, so with
                                  // startsAfter at 0 the first check after a launch already finds
                                  // it running.
                                  if (launches > 0 && startsAfter >= 0 &&
                                      runningChecks > startsAfter) {
                                    running = true;
                                  }
                                  return running;
                                },
                                [this](std::string_view) { return ++launches, true; },
                                [this](double seconds) {
                                  EXPECT_DOUBLE_EQ(seconds, 0.2);
                                  ++sleeps;
                                }});
  }
};

TEST(NotesAutomationGateTest, StatusesClassify) {
  EXPECT_EQ(NotesAutomationGate::classify(0), P::granted());
  EXPECT_EQ(NotesAutomationGate::classify(-1744), P::notYetRequested());
  EXPECT_EQ(NotesAutomationGate::classify(-1743), P::denied());
  // A status with no meaning of its own is kept inside the unknown permission, so two unknowns
  // with different numbers are not equal.
  EXPECT_EQ(NotesAutomationGate::classify(-600), P::unknown(-600));
  EXPECT_NE(P::unknown(-600), P::unknown(-1));
}

TEST(NotesAutomationGateTest, ARunningNotesIsAskedAtOnce) {
  Counted ops;
  ops.running = true;
  EXPECT_EQ(ops.gate().check(), P::granted());
  EXPECT_EQ(ops.launches, 0);
  EXPECT_EQ(ops.sleeps, 0);
}

TEST(NotesAutomationGateTest, ANotesThatNeverStartsIsWaitedForFiveSecondsThenProbed) {
  Counted ops;
  // One check comes before the launch and 25 after it. The 25 sleeps of 0.2 seconds make the five
  // seconds, and the probe still runs once at the end, so the result carries its status, -600.
  ops.startsAfter = -1;
  ops.status = -600;
  EXPECT_EQ(ops.gate().check(), P::unknown(-600));
  EXPECT_EQ(ops.launches, 1);
  EXPECT_EQ(ops.runningChecks, 26);
  EXPECT_EQ(ops.sleeps, 25);
  EXPECT_EQ(ops.probes, 1);
}

TEST(NotesAutomationGateTest, RequestingAccessStopsWhenTheAnswerIsNoLongerWanted) {
  Counted never;
  // The answer is unwanted from the start, so Notes must not even be launched.
  EXPECT_EQ(never.gate().requestAccess([] { return false; }), std::nullopt);
  EXPECT_EQ(never.launches, 0);
  Counted late;
  int asked = 0;
  // The answer is wanted at the first question and no longer at the second. The gate must
  // therefore ask again before it prompts, or the user would see a prompt nobody waits for.
  EXPECT_EQ(late.gate().requestAccess([&] { return ++asked == 1; }), std::nullopt);
  EXPECT_EQ(late.asks, 0);
  Counted wanted;
  wanted.status = -1743;
  EXPECT_EQ(wanted.gate().requestAccess([] { return true; }), P::denied());
  EXPECT_EQ(wanted.asks, 1);
}

TEST(NotesAutomationGateTest, CheckingIfRunningNeverStartsNotes) {
  Counted ops;
  EXPECT_EQ(ops.gate().checkIfRunning(), std::nullopt);
  // Both counts are zero exactly when their sum is, since neither can fall below zero.
  EXPECT_EQ(ops.launches + ops.probes, 0);
}

TEST(NotesAutomationGateTest, PermissionsPoseTheirAccessIssues) {
  EXPECT_EQ(notesAccessIssue(P::denied()), NotesAccessIssue::turnedOff);
  EXPECT_EQ(notesAccessIssue(P::notYetRequested()), NotesAccessIssue::neverAsked);
  // Granted, unknown and absent permissions pose no issue, so a failed probe is not shown to the
  // user as a refusal.
  EXPECT_EQ(notesAccessIssue(P::granted()), std::nullopt);
  EXPECT_EQ(notesAccessIssue(P::unknown(-600)), std::nullopt);
  EXPECT_EQ(notesAccessIssue(std::nullopt), std::nullopt);
  EXPECT_EQ(sentence(NotesAccessIssue::turnedOff), "Apple Notes access is turned off.");
  EXPECT_EQ(sentence(NotesAccessIssue::neverAsked), "Klovi needs access to Apple Notes.");
  // Only a refusal has a settings path; access that was never asked for has none.
  EXPECT_EQ(settingsPath(NotesAccessIssue::neverAsked), std::nullopt);
  EXPECT_TRUE(settingsPath(NotesAccessIssue::turnedOff));
}

class LiveNotesAutomationGateTest : public testing::NotesFixture {
 public:
  // The executor is declared first because notes_ is built from it.
  std::shared_ptr<NotesHelperExecutor> executor_ = executor();
  AppleEventsNotesAutomation notes_{executor_};
};

TEST_F(LiveNotesAutomationGateTest, TheStoresConsentIsThePermission) {
  auto gate = this->gate();
  // No consent is set up here, so the test begins before Notes has run. checkIfRunning must give
  // no answer then, while check starts Notes and finds the question still open.
  EXPECT_FALSE(gate.notesIsRunning());
  EXPECT_EQ(gate.checkIfRunning(), std::nullopt);
  EXPECT_EQ(gate.check(), P::notYetRequested());  // starting Notes made the store
  EXPECT_TRUE(gate.notesIsRunning());
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  // Notes is running by now, so checkIfRunning gives the permission itself and follows the consent
  // as it changes.
  EXPECT_EQ(gate.checkIfRunning(), P::denied());
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::granted));
  EXPECT_EQ(gate.check(), P::granted());
}

TEST_F(LiveNotesAutomationGateTest, AFreshStoreIsAskedOnceThenListsItsAccountAndFolders) {
  auto gate = this->gate();
  EXPECT_EQ(gate.check(), P::notYetRequested());
  EXPECT_EQ(notesAccessIssue(gate.check()), NotesAccessIssue::neverAsked);
  auto early = offMain([&] { return notes_.listAccounts(); });
  ASSERT_FALSE(early);
  // Before the question is put, the error is a permission error that may be retried, since an
  // answer can still come. After a refusal, as the last test shows, it may not.
  EXPECT_EQ(early.error().errorClass, delivery::DeliveryErrorClass::permission);
  EXPECT_TRUE(early.error().retryable);

  EXPECT_EQ(gate.requestAccess([] { return true; }), P::granted());
  EXPECT_EQ(gate.check(), P::granted());
  // A second request after the grant gives the same answer.
  EXPECT_EQ(gate.requestAccess([] { return true; }), P::granted());

  auto work = user().addFolder(account().id, account().id, "Work");
  ASSERT_TRUE(work);
  ASSERT_TRUE(user().addFolder(account().id, work->id, "Meetings"));
  auto accounts = offMain([&] { return notes_.listAccounts(); });
  ASSERT_TRUE(accounts) << accounts.error().message;
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().name, "On My Computer");
  auto folders = offMain([&] { return notes_.listFolders(accounts->front().id); });
  ASSERT_TRUE(folders) << folders.error().message;
  std::vector<std::string> paths;
  for (const auto& folder : *folders) paths.push_back(folder.displayPath);
  // A nested folder's display path joins the names from the top with " / ", and the account's name
  // is not part of it.
  EXPECT_THAT(paths, ::testing::ElementsAre("Notes", "Work", "Work / Meetings"));
}

TEST_F(LiveNotesAutomationGateTest, AskingLeavesARefusalAsItIs) {
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  auto gate = this->gate();
  // A request does not overturn an earlier refusal: the answer is denied, and the store's consent
  // is checked below to be unchanged.
  EXPECT_EQ(gate.requestAccess([] { return true; }), P::denied());
  EXPECT_EQ(gate.check(), P::denied());
  EXPECT_EQ(notesAccessIssue(gate.check()), NotesAccessIssue::turnedOff);
  EXPECT_EQ(user().consent(), platform::NotesStore::Consent::denied);
  auto refused = offMain([&] { return notes_.listAccounts(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().errorClass, delivery::DeliveryErrorClass::permission);
  EXPECT_FALSE(refused.error().retryable);
}

}  // namespace
}  // namespace klovi::app
