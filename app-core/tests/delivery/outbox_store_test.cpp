// The outbox store over the real delivery program, journal and cadence file
// in a temporary state folder, and over reads it is handed that wait on cue.
#include "klovi/app/delivery/outbox_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "script_root.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using testing::SignalWaiter;

// Runs the event loop until `done` holds (a guard against a hang only).
bool spinUntil(const std::function<bool()>& done) {
  // One deadline covers the whole wait. A condition that holds at the start returns true without
  // running the event loop, because `done` is tested before the clock.
  const auto guard = std::chrono::steady_clock::now() + testing::kSignalGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    // Callbacks queued to this thread run only while events are processed, so a plain sleep here
    // would never see the condition change. The 10 ms limit brings control back to `done` even
    // when events keep coming.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Puts the command-line program and the in-process store on one state folder and one destinations
// file, so what `klovi()` writes is what the store from `live()` reads and watches.
class OutboxStoreRoadTest : public ::testing::Test {
 protected:
  OutboxStoreRoadTest() {
    std::filesystem::create_directories(root_.path("notes"));
    std::filesystem::create_directories(root_.home());
    // Two profiles, with `notes` as the default for meetings. A meeting without a delivery is
    // therefore routed to `notes`, while a test can still send one to `apple` by name.
    klovi::testing::writeFile(
        root_.path("destinations.json"),
        R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
        R"("display_name":"Meeting notes","config":{"folder_path":")" +
            root_.path("notes") +
            R"("}},{"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
            R"("config":{"account_name":"iCloud","folder_name":"Meetings"}}],)"
            R"("defaults":{"meeting":"notes"}})");
  }
  // Must name the same paths as `live()` and `system_`; otherwise the program would write a
  // journal that the store under test does not read.
  std::vector<std::string> cliEnv() const {
    return {"HOME=" + root_.home(), "KLOVI_STATE_DIR=" + root_.state(),
            "KLOVI_DESTINATIONS_FILE=" + root_.path("destinations.json")};
  }
  klovi::testing::ProcessResult klovi(const std::vector<std::string>& args,
                                      const std::string& input = "") {
    std::vector<std::string> argv = {KLOVI_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return klovi::testing::runProcess(argv, input, cliEnv());
  }
  // The program's path is a parameter so that a test can hand over one that does not exist.
  std::unique_ptr<OutboxStore> live(const std::string& cliBin) {
    AppEnvironment env(root_.root(), root_.state(), root_.home());
    auto client = std::make_shared<DeliveryClient>(cliBin, fs_, system_, platform::Clock::real());
    return OutboxStore::live(env, fs_, system_, platform::Clock::real(), refusals_, defaults_,
                             client);
  }

  // Declared first because `system_` and `defaults_` take paths from it, and members are
  // initialised in declaration order. `fs_` must likewise stay above `defaults_`.
  testing::ScriptRoot root_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment system_{{{"PATH", "/usr/bin:/bin"},
                                      {"HOME", root_.home()},
                                      {"KLOVI_DESTINATIONS_FILE", root_.path("destinations.json")}},
                                     root_.home()};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  UserDefaults defaults_{fs_, root_.path("defaults.json")};
};

TEST_F(OutboxStoreRoadTest, JournalAndCadenceChangesAreReadAgain) {
  // The single dash goes with the Markdown passed on standard input. The note is created but not
  // delivered, which gives the `never_attempted` row below.
  ASSERT_EQ(klovi({"artifact", "create", "--id=N-1", "--kind=meeting", "--markdown", "-",
                   "--title=Standup", "--id-only"},
                  "# Standup\n")
                .status,
            0);
  auto store = live(KLOVI_CLI_BINARY);
  // Connected before `activate()`, so the signal of the first read cannot be missed.
  SignalWaiter changes(store.get(), &OutboxStore::changed);
  store->activate();
  ASSERT_TRUE(changes.waitForTotal(1));
  ASSERT_EQ(store->snapshot()->rows.size(), 1u);
  const OutboxRow& never = store->snapshot()->rows[0];
  // The id is the artifact, a bar and the profile. With no attempt yet the profile part is empty;
  // after the delivery to `apple` it becomes `N-1|apple`.
  EXPECT_EQ(never.id(), "N-1|");
  EXPECT_EQ(never.reason, "never_attempted");
  EXPECT_EQ(never.title, "Standup");
  EXPECT_EQ(never.currentRoute, (OutboxRow::CaptureRoute{"notes", "Meeting notes"}));
  // An empty set says the listing was read and no profile owes anything. A listing that failed
  // gives no value instead, as the missing program test checks.
  EXPECT_EQ(store->snapshot()->owedProfileIds(), std::set<std::string>{});
  EXPECT_EQ(store->pendingRecheckSeconds(), std::nullopt);

  // An Apple Notes delivery is handed to the application: the journal grows.
  ASSERT_EQ(
      klovi({"deliver", "N-1", "--operation=create", "--target-note=", "--to=apple", "--porcelain"})
          .status,
      1);
  // The journal may be read between its intent and its closing line.
  ASSERT_TRUE(spinUntil([&] {
    // The size is tested before the first element is touched. One row is still expected, since the
    // `apple` chain takes the place of the never attempted row.
    const auto& rows = store->snapshot()->rows;
    return rows.size() == 1 && rows[0].reason == "failed";
  }));
  const OutboxRow handedOver = store->snapshot()->rows[0];
  EXPECT_EQ(handedOver.id(), "N-1|apple");
  EXPECT_EQ(handedOver.destinationName, "Notes");
  EXPECT_TRUE(handedOver.leftBehind);
  EXPECT_EQ(handedOver.receiptConnector, "apple_notes");
  EXPECT_EQ(store->snapshot()->owedProfileIds(), std::set<std::string>{"apple"});

  // The drain parks the chain: only the cadence file is read again.
  klovi::testing::writeFile(
      root_.state() + "/notes-drain-cadence.json",
      R"([{"artifact_id":"N-1","profile_id":"apple","automatic_attempts":8,)"
      R"("next_eligible_at":1700000000,"awaiting_setup":false,"manual_retries":0}])");
  // No earlier state of this row had a cadence, so a value here can only come from the file just
  // written.
  ASSERT_TRUE(spinUntil([&] { return store->snapshot()->rows.at(0).cadence.has_value(); }));
  const OutboxRow& parked = store->snapshot()->rows.at(0);
  ASSERT_TRUE(parked.cadence);
  // The record has no paused field, so the state is derived: here from eight automatic attempts,
  // no manual retries and no setup awaited. A paused chain is not awaiting the drain and schedules
  // no re-check.
  EXPECT_TRUE(parked.cadence->paused);
  EXPECT_EQ(parked.cadence->nextEligibleAt, 1700000000);
  EXPECT_FALSE(parked.isAwaitingDrain);
  EXPECT_EQ(store->pendingRecheckSeconds(), std::nullopt);

  // Two records for one chain are refused by the loader: no cadence, and
  // the drain's ownership unknown.
  klovi::testing::writeFile(root_.state() + "/notes-drain-cadence.json",
                            R"([{"artifact_id":"N-1","profile_id":"apple","automatic_attempts":1,)"
                            R"("next_eligible_at":0,"awaiting_setup":false},)"
                            R"({"artifact_id":"N-1","profile_id":"apple","automatic_attempts":2,)"
                            R"("next_eligible_at":0,"awaiting_setup":false}])");
  // The row had a cadence until now, so the wait cannot pass on the old snapshot; it ends once the
  // refused file has been read.
  ASSERT_TRUE(spinUntil([&] { return !store->snapshot()->rows.at(0).cadence.has_value(); }));
  EXPECT_FALSE(store->snapshot()->rows.at(0).isAwaitingDrain);
}

// Nothing is placed at this path in the script folder. The failed read still emits `changed` and
// publishes a snapshot with no rows and the error text, path included.
TEST_F(OutboxStoreRoadTest, AMissingProgramIsTheLoadError) {
  const std::string missing = root_.bin() + "/klovi";
  auto store = live(missing);
  SignalWaiter changes(store.get(), &OutboxStore::changed);
  store->activate();
  ASSERT_TRUE(changes.waitForTotal(1));
  EXPECT_EQ(*store->snapshot(),
            (OutboxSnapshot{
                {}, "The klovi CLI is missing (" + missing + "). This install may be damaged."}));
  EXPECT_EQ(store->snapshot()->owedProfileIds(), std::nullopt);
  EXPECT_EQ(OutboxListingFailure::from(DeliveryClientError::timedOut()).message,
            "The klovi CLI didn't respond in time.");
  // Of the three arguments only the detail text reaches the message; the code and the exit status
  // do not.
  EXPECT_EQ(OutboxListingFailure::from(DeliveryClientError::failed("io", 1, "disk gone")).message,
            "Couldn't read the delivery ledger: disk gone");
}

// Reads that wait until the test lets each one go, counting what was read.
class OutboxStoreFlightTest : public ::testing::Test {
 protected:
  std::unique_ptr<OutboxStore> make() {
    return std::make_unique<OutboxStore>(
        [this](std::stop_token) -> std::expected<OutboxListingInputs, OutboxListingFailure> {
          {
            // Counted before the gate, so a test can see that a read has begun while it is still
            // held. The lock must end with this block: kept across `acquire()`, it would block
            // `listings()` on the test's thread and the permit would never come.
            std::lock_guard lock(mu_);
            ++listings_;
          }
          // The stop token is not consulted, so a read that the store has dropped still needs a
          // permit to finish.
          gate_.acquire();
          // The entries are copied after the gate, so a test may change them up to the moment it
          // releases the read.
          std::lock_guard lock(mu_);
          return OutboxListingInputs{entries_};
        },
        [this] {
          std::lock_guard lock(mu_);
          ++drains_;
          // A cadence file without records: the drain may act on any chain.
          return OutboxDrainInputs{
              {}, NotesDrainOwnership(std::vector<NotesDrainOwnership::CadenceRecord>{})};
        },
        [this](std::function<void()> journal, std::function<void()> cadence) {
          // Keeps the two handlers for the test to call in place of file events. The empty list
          // means there are no watcher objects to own.
          journalChanged_ = std::move(journal);
          cadenceChanged_ = std::move(cadence);
          return std::vector<std::unique_ptr<QObject>>{};
        },
        [] { return 1700000000.0; }, [] { return false; });
  }
  int listings() {
    std::lock_guard lock(mu_);
    return listings_;
  }
  int drains() {
    std::lock_guard lock(mu_);
    return drains_;
  }
  // Guards `entries_`, `listings_` and `drains_`, which the reads and the test's thread share.
  std::mutex mu_;
  std::vector<OutboxWireEntry> entries_ = {{"A", "never_attempted"}};
  int listings_ = 0;
  int drains_ = 0;
  // Starts with no permits, so a listing waits for `release()`. Permits given early are kept for
  // later reads.
  std::counting_semaphore<16> gate_{0};
  std::function<void()> journalChanged_;
  std::function<void()> cadenceChanged_;
};

TEST_F(OutboxStoreFlightTest, RequestsDuringAReadMergeIntoOneFullRead) {
  auto store = make();
  int answered = 0;
  store->refresh([&] { ++answered; });
  EXPECT_EQ(answered, 1);  // inactive: at once, nothing read
  EXPECT_EQ(listings(), 0);

  store->activate();
  ASSERT_TRUE(spinUntil([&] { return listings() == 1; }));
  for (int i = 0; i < 3; ++i) store->refresh([&] { ++answered; });
  cadenceChanged_();
  journalChanged_();
  // One permit is for the running read and one for the single read that follows it. A third
  // listing would wait at the gate, yet still show in the count.
  gate_.release(2);
  // Four answers are the immediate one from before activation plus the three merged requests.
  ASSERT_TRUE(spinUntil([&] { return answered == 4; }));
  EXPECT_EQ(listings(), 2);
  EXPECT_EQ(drains(), 2);
  ASSERT_TRUE(store->snapshot());
  EXPECT_EQ(store->snapshot()->rows.size(), 1u);

  // A cadence change with a listing at hand reads only the cadence.
  cadenceChanged_();
  // No permit is left, so a listing started by mistake would not get this far; the drain count
  // rises without one.
  ASSERT_TRUE(spinUntil([&] { return drains() == 3; }));
  EXPECT_EQ(listings(), 2);
}

TEST_F(OutboxStoreFlightTest, ADeactivationDropsTheRunningReadAndAnswersTheQueued) {
  auto store = make();
  SignalWaiter changes(store.get(), &OutboxStore::changed);
  store->activate();
  ASSERT_TRUE(spinUntil([&] { return listings() == 1; }));
  bool answered = false;
  store->refresh([&] { answered = true; });
  store->deactivate();
  // No events have run since `deactivate()`, so the queued request was answered inside that call.
  EXPECT_TRUE(answered);
  gate_.release(1);
  // Activating again queues one new full read behind the dropped one.
  store->activate();
  gate_.release(1);
  // Two listings ran but one change was signalled: the dropped read published nothing.
  ASSERT_TRUE(spinUntil([&] { return listings() == 2 && changes.count() == 1; }));
  // A further pass over the event loop gives a late signal from the dropped read the chance to
  // appear before the count is checked again.
  QCoreApplication::processEvents();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(listings(), 2);
}

TEST_F(OutboxStoreFlightTest, TheEarliestSettlingRowSchedulesTheRecheck) {
  const auto handoff = [](const std::string& artifact, double attemptedAt) {
    OutboxWireEntry entry{artifact, "failed", "apple", "r-" + artifact};
    entry.error = OutboxWireEntry::WireError{"permission", "m", true};
    entry.lastReceipt = OutboxWireEntry::WireReceipt{.receiptId = entry.receiptId,
                                                     .artifactId = artifact,
                                                     .profileId = "apple",
                                                     .connector = "apple_notes",
                                                     .fallback = "klovi_app",
                                                     .attemptedAt = attemptedAt};
    return entry;
  };
  auto store = make();
  SignalWaiter changes(store.get(), &OutboxStore::changed);
  // Set without the lock because no read can be running before `activate()`.
  entries_ = {handoff("A", 1700000000 - 5), handoff("B", 1700000000 - 10)};
  gate_.release(1);
  store->activate();
  ASSERT_TRUE(changes.waitForTotal(1));
  // B was attempted 10 seconds ago and is due in 21, which is 31 seconds after its attempt. By the
  // same measure A, attempted 5 seconds ago, is due in 26, so B decides.
  EXPECT_EQ(store->pendingRecheckSeconds(), 21);

  // Nothing settling any more: the pending re-check is cancelled.
  {
    // The store is active now, so the entries are changed under the lock.
    std::lock_guard lock(mu_);
    entries_ = {{"A", "never_attempted"}};
  }
  gate_.release(1);
  store->revalidate();
  // The total counts from the start of the waiter, so 2 means one change beyond the first read.
  ASSERT_TRUE(changes.waitForTotal(2));
  EXPECT_EQ(store->pendingRecheckSeconds(), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
