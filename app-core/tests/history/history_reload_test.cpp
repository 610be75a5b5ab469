// The history's two reload lanes over a real thread pool and the real event
// loop: reads that block until the test lets them go, so every request is
// made while a read is known to be running.
#include "klovi/app/history/history_reload.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "read_gate.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using Priority = HistoryReload::Priority;
using Request = HistoryReload::Request;
using testing::drainEvents;
using testing::kSignalGuard;
using testing::ReadGate;
using testing::runUntil;

// What the reads did, in order, shared between the workers and the test.
class Journal {
 public:
  // Called from workers and from the main thread; the notification wakes a test blocked in
  // waitFor.
  void note(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  int count(const std::string& line) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // Blocks the calling thread until `line` was noted `times` times.
  bool waitFor(const std::string& line, int times) {
    std::unique_lock lock(mu_);
    // The predicate counts on lines_ directly: calling count() would lock mu_ a second time on the
    // same thread. At least the wanted number is enough, as further lines may arrive before the
    // waiter wakes. After kSignalGuard the answer is false, so callers assert on it instead of
    // hanging.
    return cv_.wait_for(lock, kSignalGuard,
                        [&] { return std::count(lines_.begin(), lines_.end(), line) >= times; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class HistoryReloadTest : public ::testing::Test {
 protected:
  // Two workers let the ledger read and the kept read stand at the gate at the same time, which
  // the test that drops both lanes needs.
  HistoryReloadTest() { pool.setMaxThreadCount(2); }
  ~HistoryReloadTest() override {
    // The gate opens first, or waitForDone would wait for reads that still stand at it. The events
    // are drained last, while the members the deliveries write to still exist.
    gate.set(true);
    pool.waitForDone();
    drainEvents();
  }

  std::unique_ptr<HistoryReload> makeReload() {
    return std::make_unique<HistoryReload>(
        [this] {
          // Noted before the gate, so once waitFor sees this line the read is known to be under
          // way and held.
          journal.note("ledger read");
          readThreads.push(QThread::currentThread());
          gate.pass();
          HistoryLedgerSnapshot snapshot;
          // The snapshot carries the number of the read that made it: 1 for the first, 2 for the
          // follow-up. ledgerDelivered then shows which snapshot arrived and in what order.
          snapshot.foldedAt = journal.count("ledger read");
          return snapshot;
        },
        [this] {
          journal.note("kept read");
          gate.pass();
          return HistoryReload::KeptList{};
        },
        [this](std::shared_ptr<const HistoryLedger> ledger) {
          EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
          ledgerDelivered.push_back(ledger->snapshot().foldedAt);
          journal.note("ledger delivered");
          if (onLedger) onLedger();
        },
        [this](HistoryReload::KeptList) {
          EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
          journal.note("kept delivered");
        },
        &pool);
  }

  // Waits for all reads started so far and for their deliveries.
  void settle() {
    // The gate stays open afterwards, so later reads in the same test run straight through.
    gate.set(true);
    // A delivery can start a follow-up read, which needs its own wait and drain. The longest chain
    // in these tests is two reads, so four rounds leave room for an unwanted third to show up.
    for (int round = 0; round < 4; ++round) {
      pool.waitForDone();
      drainEvents();
    }
  }

  struct Threads {
    void push(QThread* thread) {
      std::lock_guard lock(mu);
      all.push_back(thread);
    }
    std::mutex mu;
    std::vector<QThread*> all;
  };

  QThreadPool pool;
  ReadGate gate{false};
  Journal journal;
  Threads readThreads;
  std::vector<double> ledgerDelivered;
  std::function<void()> onLedger;
};

TEST_F(HistoryReloadTest, OneRequestReadsOnceOnAWorkerAndDeliversOnceOnTheMainThread) {
  auto reload = makeReload();
  EXPECT_FALSE(reload->ledgerHasLoaded());
  reload->requestLedger(Request::event, std::nullopt);
  settle();

  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"ledger read", "ledger delivered"}));
  ASSERT_EQ(readThreads.all.size(), 1u);
  EXPECT_NE(readThreads.all[0], QCoreApplication::instance()->thread());
  EXPECT_TRUE(reload->ledgerHasLoaded());
  EXPECT_FALSE(reload->keptHasLoaded());
  EXPECT_FALSE(reload->hasLoaded());
  EXPECT_EQ(reload->ledgerRaisedTo(), std::nullopt);
}

TEST_F(HistoryReloadTest, ABurstOfRequestsDuringAReadCostsOneFollowUpStartedAfterTheDelivery) {
  auto reload = makeReload();
  reload->requestLedger(Request::event, std::nullopt);
  ASSERT_TRUE(journal.waitFor("ledger read", 1));
  // The first read stands at the gate, so these ten requests and the revalidation all fall into
  // it: eleven requests, one further read.
  for (int i = 0; i < 10; ++i) reload->requestLedger(Request::event, std::nullopt);
  reload->requestLedger(Request::revalidate, std::nullopt);
  settle();

  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"ledger read", "ledger delivered",
                                                       "ledger read", "ledger delivered"}));
  EXPECT_EQ(ledgerDelivered, (std::vector<double>{1, 2}));
  EXPECT_EQ(journal.count("kept read"), 0);
}

TEST_F(HistoryReloadTest, RevalidatingARunningReadRaisesItOnceAndNeverLowersIt) {
  auto reload = makeReload();
  reload->requestLedger(Request::event, std::nullopt);
  ASSERT_TRUE(journal.waitFor("ledger read", 1));

  reload->requestLedger(Request::event, Priority::userInitiated);
  EXPECT_EQ(reload->ledgerRaisedTo(), std::nullopt) << "an event never raises";
  reload->requestLedger(Request::revalidate, std::nullopt);
  EXPECT_EQ(reload->ledgerRaisedTo(), std::nullopt) << "no priority: only a follow-up";
  reload->requestLedger(Request::revalidate, Priority::utility);
  EXPECT_EQ(reload->ledgerRaisedTo(), Priority::utility);
  reload->requestLedger(Request::revalidate, Priority::userInitiated);
  EXPECT_EQ(reload->ledgerRaisedTo(), Priority::userInitiated);
  // Neither the same priority again nor a lower one changes the level.
  reload->requestLedger(Request::revalidate, Priority::userInitiated);
  reload->requestLedger(Request::revalidate, Priority::background);
  EXPECT_EQ(reload->ledgerRaisedTo(), Priority::userInitiated);

  // Seen from inside each delivery: the first read still counts as raised;
  // the follow-up runs without a priority whatever raised the first read.
  std::vector<std::optional<Priority>> levels;
  // Set while the read is still held at the gate, so the hook sees the first delivery too.
  onLedger = [&] { levels.push_back(reload->ledgerRaisedTo()); };
  settle();
  EXPECT_EQ(journal.count("ledger read"), 2);
  EXPECT_EQ(levels, (std::vector<std::optional<Priority>>{Priority::userInitiated, std::nullopt}));
  EXPECT_EQ(reload->ledgerRaisedTo(), std::nullopt);
}

struct WaitingOrder {
  const char* name;
  bool raiseKept;
  std::vector<std::string> starts;
};

class HistoryReloadWaitingTest : public HistoryReloadTest,
                                 public ::testing::WithParamInterface<WaitingOrder> {};

// One worker, kept busy, so both reads wait for it: the more urgent one
// starts first, and raising a read that still waits moves it up.
TEST_P(HistoryReloadWaitingTest, PrioritiesOrderTheReadsThatWaitForAWorker) {
  pool.setMaxThreadCount(1);
  // This gate holds the only worker and is separate from the one the reads pass, and the separate
  // journal keeps "busy" out of the lines compared below.
  ReadGate busy{false};
  Journal blocker;
  pool.start([&] {
    blocker.note("busy");
    busy.pass();
  });
  // The worker has to be taken before any request is made, or the first request would start at
  // once and its priority would order nothing.
  ASSERT_TRUE(blocker.waitFor("busy", 1));

  auto reload = makeReload();
  // The kept read is asked for first but in the background, so the ledger read without a priority
  // overtakes it. In the raised case the kept read goes first, and its follow-up makes the third
  // start.
  reload->requestKept(Request::event, Priority::background);
  reload->requestLedger(Request::event, std::nullopt);
  if (GetParam().raiseKept) reload->requestKept(Request::revalidate, Priority::userInitiated);
  gate.set(true);
  busy.set(true);
  settle();

  std::vector<std::string> starts;
  for (const std::string& line : journal.lines()) {
    if (line.ends_with(" read")) starts.push_back(line);
  }
  EXPECT_EQ(starts, GetParam().starts);
  // The raised read ran once, not once per queued copy; raising it also owed
  // the one follow-up any request during a read owes.
  EXPECT_EQ(journal.count("kept delivered"), GetParam().raiseKept ? 2 : 1);
  EXPECT_TRUE(reload->hasLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryReloadWaitingTest,
    ::testing::Values(WaitingOrder{"AsRequested", false, {"ledger read", "kept read"}},
                      WaitingOrder{"KeptRaised", true, {"kept read", "ledger read", "kept read"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryReloadTest, ARequestFromInsideTheDeliveryBecomesTheFollowUp) {
  auto reload = makeReload();
  onLedger = [&] {
    // Asking on the first delivery alone ends the chain after the second read.
    if (ledgerDelivered.size() != 1) return;
    reload->requestLedger(Request::event, std::nullopt);
    // This line comes before the second "ledger read", which shows that the follow-up waits for
    // the delivery function to return.
    journal.note("delivery returns");
  };
  reload->requestLedger(Request::event, std::nullopt);
  settle();
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{"ledger read", "ledger delivered", "delivery returns",
                                      "ledger read", "ledger delivered"}));
}

TEST_F(HistoryReloadTest, AReadThatOutlivesItsLanesIsDroppedWithoutAFollowUp) {
  auto reload = makeReload();
  reload->reload();
  ASSERT_TRUE(journal.waitFor("ledger read", 1));
  ASSERT_TRUE(journal.waitFor("kept read", 1));
  reload->reload();  // owes a follow-up on both lanes
  // Both reads still stand at the gate when their lanes go away; they finish afterwards with
  // nobody to deliver to, which leaves the two read lines alone in the journal.
  reload.reset();
  settle();
  EXPECT_EQ(journal.lines().size(), 2u) << "no delivery, no further read";
}

TEST_F(HistoryReloadTest, LoadedOnlyOnceBothLanesHaveDelivered) {
  auto reload = makeReload();
  gate.set(true);
  // Loading the ledger twice doesn't make up for the kept list, which was not asked for yet.
  for (int i = 1; i <= 2; ++i) {
    reload->requestLedger(Request::event, std::nullopt);
    settle();
    EXPECT_EQ(journal.count("ledger delivered"), i);
    EXPECT_FALSE(reload->hasLoaded());
  }
  // The delivery function already counts its own lane as loaded.
  bool loadedInDelivery = false;
  onLedger = [&] { loadedInDelivery = reload->ledgerHasLoaded(); };
  reload->reload();
  settle();
  EXPECT_TRUE(loadedInDelivery);
  EXPECT_TRUE(reload->hasLoaded());
}

}  // namespace
}  // namespace klovi::app
