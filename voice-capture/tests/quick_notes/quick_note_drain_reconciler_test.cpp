// The drain reconciler over a real quick-notes index under a temporary home:
// which stored note a landed chain belongs to, the retirement of its other
// chains, one "promote" event however often the chain lands, a failed or
// torn append, and a reconciler killed in mid-run.
#include "klovi/voice/quick_notes/quick_note_drain_reconciler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::voice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Op = platform::FaultInjectingFileSystem::Op;

// 2026-12-16 at 14:31:07 UTC.
const platform::Instant kNow(std::chrono::seconds(1797379200 + 14 * 3600 + 31 * 60 + 7));

// Runs the reconciler against a real index file and observes it from three sides: the chains it
// asks a recording router to retire, the promote events it appends, and the diagnostics it emits.
// Each test seeds events, lands a chain and compares all or some of these. The expected path is to
// find the note through the latest event naming the chain, ask the note's other chains to retire,
// and then append one promote event unless the note is already promoted or deleted. The fixture's
// store writes through a file system that can be told to fail, so seeding has to come before a
// fault is armed.
QuickNoteIndexEvent line(std::string id, std::string event, std::optional<std::string> captureId,
                         std::optional<std::string> chain) {
  QuickNoteIndexEvent e;
  e.id = std::move(id);
  e.ts = "2026-12-16T14:30:05Z";
  e.event = std::move(event);
  e.mode = "apple-notes";
  e.capture_id = std::move(captureId);
  e.delivery_artifact_id = std::move(chain);
  return e;
}

// The routing interface at its one call the reconciler makes: it keeps the
// chains asked to retire and refuses those in `refuse`. The other calls are
// never reached here.
class RecordingRouting final : public app::QuickNoteAppleNotesRouting {
 public:
  app::QuickNoteDestinationKind destinationKind() const override {
    return app::QuickNoteDestinationKind::appleNotes;
  }
  app::QuickNoteAppleNotesResult deliver(std::string_view, app::QuickNoteInstant) const override {
    return app::QuickNoteAppleNotesResult::failed("not used");
  }
  // Notes the chain before deciding on refusal, so a refused chain still appears among those
  // asked. The hook runs with the mutex held; calling `supersede` or `takeRetired` from it would
  // deadlock.
  bool supersede(std::string_view chain) const override {
    const std::lock_guard<std::mutex> hold(m_);
    retired_.emplace_back(chain);
    if (onSupersede) onSupersede(chain);
    return !refuse.contains(std::string(chain));
  }
  // Empties the list as it returns it, so each check sees only the requests made since the
  // previous one.
  std::vector<std::string> takeRetired() {
    const std::lock_guard<std::mutex> hold(m_);
    return std::exchange(retired_, {});
  }
  // This set and the hook below are read during a landing but assigned without the lock, so set
  // them before any landing starts.
  std::set<std::string> refuse;
  std::function<void(std::string_view)> onSupersede;

 private:
  // Mutable because `supersede` is const in the interface, and locked because several threads may
  // land chains through one router.
  mutable std::mutex m_;
  mutable std::vector<std::string> retired_;
};

class QuickNoteDrainReconcilerTest : public ::testing::Test {
 protected:
  // The store writes through `faults_`, which wraps the real file system, so a test can make a
  // chosen write fail beneath otherwise normal code.
  QuickNoteDrainReconcilerTest()
      : faults_(platform::FileSystem::posix()),
        store_(home_ / ".local/share/klovi/quicknotes", platform::TimeZone::utc(), faults_,
               platform::Random::secure()) {}

  // The returned object points into the fixture and its lambdas capture `this`, so it must not
  // outlive the test. Passing false leaves the routing pointer null, which the reconciler has to
  // accept.
  QuickNoteDrainReconciler reconciler(bool withRouting = true) {
    QuickNoteDrainReconciler::Deps deps;
    deps.store = &store_;
    deps.appleNotes = withRouting ? &routing_ : nullptr;
    deps.now = [] { return kNow; };
    // The counter belongs to the fixture, not the reconciler: ids run on across several
    // reconcilers in one test, and an attempt that fails can use one up.
    deps.newID = [this] { return "P" + std::to_string(++ids_); };
    deps.diagnostic = [this](std::string_view l) { diagnostics_.emplace_back(l); };
    return QuickNoteDrainReconciler(std::move(deps));
  }
  void seed(const std::vector<QuickNoteIndexEvent>& events) {
    for (const auto& e : events) ASSERT_TRUE(store_.recordEvent(e));
  }
  std::vector<QuickNoteIndexEvent> promotes() const {
    std::vector<QuickNoteIndexEvent> out;
    for (const auto& e : store_.readIndex()) {
      if (e.event == "promote") out.push_back(e);
    }
    return out;
  }
  // The complete event expected for an Apple Notes landing. Its timestamp is `kNow` as text, so
  // comparing whole events also checks the clock and the id source.
  static QuickNoteIndexEvent promote(std::string id, std::string capture, std::string chain,
                                     std::optional<std::string> target) {
    return {std::move(id),      "2026-12-16T14:31:07Z", "promote",
            "apple-notes",      std::move(target),      std::nullopt,
            std::move(capture), std::move(chain),       std::nullopt};
  }

  // The order matters: the store is built from the temporary folder and the fault layer, so both
  // must be initialised before it and destroyed after it.
  klovi::testing::TempDir home_;
  platform::FaultInjectingFileSystem faults_;
  QuickNoteStore store_;
  RecordingRouting routing_;
  int ids_ = 0;
  std::vector<std::string> diagnostics_;
};

TEST_F(QuickNoteDrainReconcilerTest, ALandedChainPromotesItsNoteOnceAndRetiresTheOthers) {
  seed({line("C1", "capture", std::nullopt, "A1"), line("E1", "delivery-pending", "C1", "A2"),
        line("E2", "delivery-pending", "C1", "A3"), line("C2", "capture", std::nullopt, "B1")});
  const auto r = reconciler();
  // E1 names A2 and points to C1. That note's other chains are A1, from its capture event, and A3,
  // from E2; B1 belongs to C2 and is left alone.
  EXPECT_TRUE(r.markDelivered("A2", "Quick notes — 2026-12-16", "apple-notes"));
  EXPECT_THAT(routing_.takeRetired(), ElementsAre("A1", "A3"));
  EXPECT_THAT(promotes(), ElementsAre(promote("P1", "C1", "A2", "Quick notes — 2026-12-16")));

  // The same chain landing again, and another chain of the note: no second
  // event, but the other chains are asked to retire again.
  EXPECT_FALSE(r.markDelivered("A2", "Quick notes — 2026-12-16", "apple-notes"));
  EXPECT_THAT(routing_.takeRetired(), ElementsAre("A1", "A3"));
  // Now A1 is the landed chain, so A2 and A3 are asked to retire, even though A2 landed earlier.
  // The different mode does not earn the note a second event.
  EXPECT_FALSE(r.markDelivered("A1", std::nullopt, "notion"));
  EXPECT_THAT(routing_.takeRetired(), ElementsAre("A2", "A3"));
  EXPECT_EQ(promotes().size(), 1u);
  // A repeated landing is an ordinary outcome and must not be reported as a failure.
  EXPECT_THAT(diagnostics_, IsEmpty());
}

TEST_F(QuickNoteDrainReconcilerTest, WhichNoteAChainBelongsToAndWhetherItStillCounts) {
  struct Row {
    const char* what;
    std::vector<QuickNoteIndexEvent> index;
    std::string chain;
    std::optional<std::string> title;
    std::optional<QuickNoteIndexEvent> recorded;  // none: returns false, writes nothing
    // Checked in every row, including those that record nothing: a note already promoted or
    // deleted still has its other chains retired.
    std::vector<std::string> retired;
  };
  // An empty title is recorded as no target. Where C1's capture and a later pending event of C2
  // both name A1, the note is C2, so B1 is retired. Chain ids match by exact case, so "a1" finds
  // nothing, and an empty id matches nothing even when an event carries an empty one.
  const Row rows[] = {
      {"named by the capture event only",
       {line("C1", "capture", std::nullopt, "A1")},
       "A1",
       "Inbox",
       promote("P1", "C1", "A1", "Inbox"),
       {}},
      {"a pending event without a capture id is ignored",
       {line("C1", "capture", std::nullopt, "A1"),
        line("E1", "delivery-pending", std::nullopt, "A1")},
       "A1",
       "",
       promote("P1", "C1", "A1", std::nullopt),
       {}},
      {"the later of two events naming the chain decides",
       {line("C1", "capture", std::nullopt, "A1"), line("C2", "capture", std::nullopt, "B1"),
        line("E1", "delivery-pending", "C2", "A1")},
       "A1",
       std::nullopt,
       promote("P1", "C2", "A1", std::nullopt),
       {"B1"}},
      {"promoted to a vault from the inbox before the chain landed",
       {line("C1", "capture", std::nullopt, "A1"), line("E1", "delivery-pending", "C1", "A2"),
        line("E2", "promote", "C1", std::nullopt)},
       "A2",
       "Inbox",
       std::nullopt,
       {"A1"}},
      {"deleted from the inbox",
       {line("C1", "capture", std::nullopt, "A1"), line("E1", "delivery-pending", "C1", "A2"),
        line("E2", "delete", "C1", std::nullopt)},
       "A1",
       "Inbox",
       std::nullopt,
       {"A2"}},
      {"a chain no stored note waits on",
       {line("C1", "capture", std::nullopt, "A1"), line("E1", "delivery-pending", "C1", "A2")},
       "a1",
       "Inbox",
       std::nullopt,
       {}},
      {"an empty chain id",
       {line("C1", "capture", std::nullopt, "")},
       "",
       "Inbox",
       std::nullopt,
       {}},
      {"no index at all", {}, "A1", "Inbox", std::nullopt, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the previous row's events. Seeding an empty list writes nothing, so the last row
    // really runs without an index.
    std::filesystem::remove_all(store_.rootDir());
    // Restarts the ids so that each row can expect P1.
    ids_ = 0;
    seed(row.index);
    const bool recorded = reconciler().markDelivered(row.chain, row.title, "apple-notes");
    EXPECT_EQ(recorded, row.recorded.has_value());
    if (row.recorded) {
      EXPECT_THAT(promotes(), ElementsAre(*row.recorded));
    } else {
      // Compares the whole index, so an unwanted event of another kind would be caught too.
      EXPECT_EQ(store_.readIndex(), row.index);
    }
    EXPECT_EQ(routing_.takeRetired(), row.retired);
  }
  EXPECT_THAT(diagnostics_, IsEmpty());
}

TEST_F(QuickNoteDrainReconcilerTest, ARefusedOrMissingRetirementDoesNotStopThePromotion) {
  seed({line("C1", "capture", std::nullopt, "A1"), line("E1", "delivery-pending", "C1", "A2"),
        line("E2", "delivery-pending", "C1", "A3"), line("C2", "capture", std::nullopt, "B1")});
  // Refusing the first of two siblings shows that the loop carries on: A3 is still asked and the
  // promotion is still recorded, with one diagnostic for A2.
  routing_.refuse = {"A2"};
  EXPECT_TRUE(reconciler().markDelivered("A1", "Inbox", "apple-notes"));
  EXPECT_THAT(routing_.takeRetired(), ElementsAre("A2", "A3"));
  EXPECT_THAT(diagnostics_, ElementsAre("[quicknote] could not retire superseded delivery chain A2 "
                                        "(non-fatal; it may still re-deliver)\n"));

  // Without a router nothing can be retired, yet the promotion goes ahead and its mode is the one
  // passed in.
  EXPECT_TRUE(reconciler(false).markDelivered("B1", std::nullopt, "notion"));
  EXPECT_THAT(routing_.takeRetired(), IsEmpty());
  ASSERT_EQ(promotes().size(), 2u);
  EXPECT_EQ(promotes()[1].mode, "notion");
  EXPECT_EQ(promotes()[1].capture_id, "C2");
}

TEST_F(QuickNoteDrainReconcilerTest, AFailedOrTornAppendIsReportedAndTheNextLandingRecords) {
  seed({line("C1", "capture", std::nullopt, "A1")});
  // Armed after seeding, so the fault hits the reconciler's append and not the capture event.
  faults_.failNth(Op::write, ENOSPC);
  // The error does not escape: the landing returns false, one diagnostic carries the cause, and
  // the note stays open for a later landing.
  EXPECT_FALSE(reconciler().markDelivered("A1", "Inbox", "apple-notes"));
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_TRUE(diagnostics_[0].starts_with("[quicknote] drain reconcile failed (non-fatal): write("))
      << diagnostics_[0];
  EXPECT_THAT(promotes(), IsEmpty());

  // A write cut short leaves a fragment without its line feed: the index
  // still reads, and the next landing's event is whole.
  faults_.tearNthWrite(12, EIO);
  EXPECT_FALSE(reconciler().markDelivered("A1", "Inbox", "apple-notes"));
  // Reading skips the unfinished fragment, so the note still counts as not promoted.
  EXPECT_THAT(store_.readIndex(), ElementsAre(line("C1", "capture", std::nullopt, "A1")));
  EXPECT_TRUE(reconciler().markDelivered("A1", "Inbox", "apple-notes"));
  // The id is P3 because the failed and the torn attempt took P1 and P2. An exact match shows that
  // the new event did not run into the fragment left before it.
  EXPECT_THAT(promotes(), ElementsAre(promote("P3", "C1", "A1", "Inbox")));
  EXPECT_FALSE(reconciler().markDelivered("A1", "Inbox", "apple-notes"));
  EXPECT_EQ(promotes().size(), 1u);
}

// Checking for an earlier promote event and appending a new one must act as one step; otherwise
// two threads could both find none and both record.
TEST_F(QuickNoteDrainReconcilerTest, LandingsAtTheSameMomentRecordOneEvent) {
  seed({line("C1", "capture", std::nullopt, "A1"), line("E1", "delivery-pending", "C1", "A2")});
  const auto r = reconciler();
  std::atomic<int> recorded = 0;
  std::vector<std::thread> landings;
  for (int i = 0; i < 8; ++i) {
    landings.emplace_back([&, i] {
      // Odd threads land A1 and even ones A2. Both chains belong to C1, so just one of the eight
      // calls may return true.
      if (r.markDelivered(i % 2 ? "A1" : "A2", "Inbox", "apple-notes")) ++recorded;
    });
  }
  // Joining first makes the count final and ends all use of the reconciler before the index is
  // read.
  for (auto& t : landings) t.join();
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(promotes().size(), 1u);
}

TEST_F(QuickNoteDrainReconcilerTest, OnlyLandingsInAppleNotesOrNotionAreReconciled) {
  using Notice = app::NotesDrainNotice;
  using delivery::ConnectorType;
  struct Row {
    Notice notice;
    std::optional<std::string> mode;  // none: not reconciled
  };
  // Both kinds of delivered notice count, but only for Apple Notes and Notion, and the connector
  // decides the recorded mode. Deliveries to the other connectors, and notices of a pause, a
  // failed retry or a missing setup, leave the index alone.
  const Row rows[] = {
      {{Notice::Delivered{"A1", "Inbox", std::nullopt, ConnectorType::appleNotes}}, "apple-notes"},
      {{Notice::DeliveredAsNewNote{"A1", "Inbox", std::nullopt, ConnectorType::notion}}, "notion"},
      {{Notice::Delivered{"A1", "Inbox", std::nullopt, ConnectorType::obsidian}}, std::nullopt},
      {{Notice::Delivered{"A1", "Inbox", std::nullopt, ConnectorType::markdownFolder}},
       std::nullopt},
      {{Notice::Paused{"A1", "spent", ConnectorType::appleNotes}}, std::nullopt},
      {{Notice::ManualRetryFailed{"A1", "no", ConnectorType::notion}}, std::nullopt},
      {{Notice::AwaitingSetup{3}}, std::nullopt},
  };
  for (const Row& row : rows) {
    // A promote event left by an earlier row would make the next landing return false, so every
    // row starts from a fresh index.
    std::filesystem::remove_all(store_.rootDir());
    seed({line("C1", "capture", std::nullopt, "A1")});
    EXPECT_EQ(reconciler().reconcile(row.notice), row.mode.has_value()) << row.notice.value.index();
    const auto recorded = promotes();
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(recorded.size(), row.mode ? 1u : 0u) << row.notice.value.index();
    if (row.mode) {
      EXPECT_EQ(recorded[0].mode, *row.mode);
      EXPECT_EQ(recorded[0].target, "Inbox");
    }
  }
}

// The child reconciles chain A1 of the store at argv[0] and is killed while
// it retires the note's other chain, before it records anything.
const bool kRoles = klovi::testing::addChildRoles({
    {"qn-reconcile-killed",
     [](const std::vector<std::string>& args) {
       // Opens the store at the parent's path with the plain file system: the parent's fault layer
       // and counters do not exist in this process.
       QuickNoteStore store(args.at(0), platform::TimeZone::utc(), platform::FileSystem::posix(),
                            platform::Random::secure());
       RecordingRouting routing;
       routing.onSupersede = [](std::string_view) {
         // `endl` flushes, so the parent sees the line while the child is held in the read below.
         // Buffered output would leave the parent waiting.
         std::cout << "retiring" << std::endl;
         std::string wait;
         std::getline(std::cin, wait);  // the test kills the child here
       };
       QuickNoteDrainReconciler reconciler(
           {.store = &store, .appleNotes = &routing, .random = &platform::Random::secure()});
       // This exit code is reached only if the child is not killed; the test expects the signal
       // status instead.
       return reconciler.markDelivered("A1", "Inbox", "apple-notes") ? 0 : 1;
     }},
});

TEST_F(QuickNoteDrainReconcilerTest, AReconcilerKilledInMidRunLeavesTheIndexForTheNextRun) {
  const std::vector<QuickNoteIndexEvent> index = {line("C1", "capture", std::nullopt, "A1"),
                                                  line("E1", "delivery-pending", "C1", "A2")};
  seed(index);
  auto child = klovi::testing::ChildProcess::inRole("qn-reconcile-killed", {store_.rootDir()});
  // Waiting for this line guarantees that the kill lands during the retirement, not before the
  // reconciler has started.
  EXPECT_EQ(child.readLine(), "retiring\n");
  // SIGKILL cannot be caught, so the child gets no chance to tidy up or finish its append.
  child.kill(SIGKILL);
  // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  // An unchanged index shows that retirement comes before recording. In the opposite order, a kill
  // here would leave the note promoted.
  EXPECT_EQ(store_.readIndex(), index);

  // The next run repeats the whole job: it asks A2 to retire again and then records the event.
  // Nothing the killed process held may block it.
  EXPECT_TRUE(reconciler().markDelivered("A1", "Inbox", "apple-notes"));
  EXPECT_THAT(routing_.takeRetired(), ElementsAre("A2"));
  EXPECT_THAT(promotes(), ElementsAre(promote("P1", "C1", "A1", "Inbox")));
}

}  // namespace
}  // namespace klovi::voice
