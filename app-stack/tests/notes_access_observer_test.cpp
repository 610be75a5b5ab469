// Apple Notes access as the observer shows it over a stack started headless
// in a temporary home: a meeting handed to the application for Apple Notes
// by the real `klovi deliver`, the stack's own drain finding access not
// given in the Notes store stand-in (the user's answer as the store keeps
// it), the outbox read through the real delivery program, and the access
// granted as the setup model's probe finds it.
#include "klovi/stack/notes_access_observer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "klovi/app/notes/apple_event_fault.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/notes_drain/notes_drain_cadence.h"
#include "klovi/platform/notes_store.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "stack_fixture.h"

namespace klovi::app {
namespace {

using testing::kGuardMs;
using Consent = platform::NotesStore::Consent;
using Hold = DeliveryHold;
using Holds = std::map<std::string, DeliveryHold>;

const std::string kMeeting = "TRANSCRIPT_PENDING_1765965600_7";
const Holds kHeld = {{kMeeting, Hold{Hold::Kind::appleNotesAccess}}};

// Every value the three signals published, read as each arrived.
struct Published {
  std::vector<bool> general;
  std::vector<bool> awaiting;
  std::vector<Holds> holds;
  void clear() { *this = {}; }
};

class NotesAccessObserverTest : public testing::StackTest {
 protected:
  void SetUp() override {
    HistoryModelTest::SetUp();
    std::filesystem::create_directories(home() + "/.config/klovi");
    klovi::testing::writeFile(
        home() + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[{"profile_id":"apple","connector":"apple_notes",)"
        R"("display_name":"Notes","config":{"account_name":"iCloud","folder_name":"Meetings"}}],)"
        R"("defaults":{"meeting":"apple"}})");
  }

  void TearDown() override {
    // As the application ends: the observation, the drain, the helper, the
    // stack; the setup model once its probes on the global pool are done.
    if (observer_) observer_->stopObserving();
    if (stack_) stack_->stopServices();
    if (notes_) (void)notes_->shutdown();
    if (stack_) stack_->stop();
    QThreadPool::globalInstance()->waitForDone();
    observer_.reset();
    stack_.reset();
    HistoryModelTest::TearDown();
  }

  // The user's answer to the Notes automation question, as the store keeps it.
  void setConsent(Consent consent) {
    auto store = platform::NotesStore::open(
        platform::NotesStore::defaultPath(environment_), platform::Clock::real(),
        platform::Clock::real().monotonicNow() + std::chrono::seconds(30));
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->setConsent(consent).has_value());
  }

  // The pipeline finished the meeting and the delivery program handed its
  // note to the application for Apple Notes.
  void handOff() {
    const std::string cli = root() + "/bin/klovi";
    const std::vector<std::string> env = {"HOME=" + home(), "KLOVI_STATE_DIR=" + state(),
                                          "PATH=/usr/bin:/bin"};
    const auto created =
        klovi::testing::runProcess({cli, "artifact", "create", "--id=" + kMeeting, "--kind=meeting",
                                    "--markdown", "-", "--title=Weekly sync", "--id-only"},
                                   "# Weekly sync\n\nShip on Friday.\n", env);
    ASSERT_EQ(created.status, 0) << created.err;
    const auto handed = klovi::testing::runProcess(
        {cli, "deliver", kMeeting, "--to=apple", "--porcelain"}, "", env);
    ASSERT_EQ(handed.status, 1) << handed.out << handed.err;
  }

  // The stack as klovi-app starts it for this, less the screens, with the
  // observer as the application hangs it on: observing before the drain
  // starts, the drain telling it the permission, a granted access waking
  // the drain; then the stores read, as after the walkthrough.
  NotesAccessObserver& startedObserver() {
    makeStack(folderCheck_);
    notes_ = std::make_shared<NotesHelperExecutor>(
        AppleNotesConnectorDeadline::seconds,
        [] { return std::optional<std::string>(root() + "/bin/klovi-notes-helper"); }, environment_,
        platform::Clock::real());
    observer_ = std::make_unique<NotesAccessObserver>(
        NotesAccessObserver::Seams{.stack = stack_.get(),
                                   .sys = sys_,
                                   .environment = environment_.variables(),
                                   .folderCheck = folderCheck_,
                                   .notes = notes_});
    record(*observer_);
    observer_->observe();
    stack_->startNotesDrain(notes_, observer_->drainPermissionObserver());
    observer_->wakeDrainOnGrantedAccess();
    stack_->startRecordBar();
    stack_->startRecordingsActivity();
    stack_->activateStores(true);
    return *observer_;
  }

  void record(NotesAccessObserver& observer) {
    QObject::connect(
        &observer, &NotesAccessObserver::generalNeedsAttentionChanged,
        [this, &observer] { published_.general.push_back(observer.generalNeedsAttention()); });
    QObject::connect(
        &observer, &NotesAccessObserver::awaitingNotesAccessChanged,
        [this, &observer] { published_.awaiting.push_back(observer.awaitingNotesAccess()); });
    QObject::connect(&observer, &NotesAccessObserver::deliveryHoldsChanged,
                     [this, &observer] { published_.holds.push_back(observer.deliveryHolds()); });
  }

  // The note waits for access: both marks stand and the hold is the
  // observer's and the Recordings badge's.
  bool held() const {
    return observer_->generalNeedsAttention() && observer_->awaitingNotesAccess() &&
           observer_->deliveryHolds() == kHeld && stack_->recordingsActivity->holds() == kHeld;
  }

  // The setup model probes the store again, as its screen does; access it
  // finds granted has reached the folder check (and its followers) and the
  // drain's queue when this returns.
  void reprobe() {
    bool probed = false;
    observer_->setup()->refreshPermissionStatus([&] { probed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed; }, kGuardMs));
    stack_->notesDrain()->waitForQueue();
  }

  // Whether the drain's memory still parks the meeting's chain until setup.
  bool drainParksTheMeeting() {
    const auto entry =
        NotesDrainCadence(platform::FileSystem::posix(), statePath(NotesDrainCadence::kFileName))
            .entry(kMeeting, "apple");
    EXPECT_TRUE(entry.has_value());
    return entry && *entry && (*entry)->awaitingSetup;
  }

  // Whether the outbox's rows say some note waits for setup.
  bool outboxAwaitsSetup() const {
    const auto& snapshot = stack_->outbox->snapshot();
    if (!snapshot) return false;
    for (const auto& row : snapshot->rows) {
      if (row.cadence && row.cadence->awaitingSetup) return true;
    }
    return false;
  }

  std::shared_ptr<NotesFolderCheck> folderCheck_ = std::make_shared<NotesFolderCheck>();
  std::shared_ptr<NotesHelperExecutor> notes_;
  std::unique_ptr<NotesAccessObserver> observer_;
  Published published_;
};

TEST_F(NotesAccessObserverTest, WithoutAStackTheValuesStayFalseAndEmpty) {
  NotesAccessObserver observer(NotesAccessObserver::Seams{.stack = nullptr,
                                                          .sys = sys_,
                                                          .environment = environment_.variables(),
                                                          .folderCheck = folderCheck_,
                                                          .notes = nullptr});
  EXPECT_EQ(observer.setup(), nullptr);
  record(observer);
  observer.observe();
  // Each value is published once, as it stands.
  EXPECT_EQ(published_.general, std::vector<bool>{false});
  EXPECT_EQ(published_.awaiting, std::vector<bool>{false});
  EXPECT_EQ(published_.holds, std::vector<Holds>{{}});
  // An access a look-up observes has no setup model to reach.
  folderCheck_->onAccessObserved()(NotesAutomationPermission::denied(), 1);
  QCoreApplication::processEvents();
  observer.stopObserving();
  EXPECT_FALSE(observer.generalNeedsAttention());
  EXPECT_FALSE(observer.awaitingNotesAccess());
  EXPECT_TRUE(observer.deliveryHolds().empty());
  EXPECT_EQ(observer.setup(), nullptr);
}

// Access as the user left it when the note was handed over; the drain
// tells the setup model what it found.
struct MissingAccess {
  const char* name;
  Consent consent;
  NotesAutomationPermission seen;
  friend void PrintTo(const MissingAccess& access, std::ostream* out) { *out << access.name; }
};

class MissingAccessTest : public NotesAccessObserverTest,
                          public ::testing::WithParamInterface<MissingAccess> {};

TEST_P(MissingAccessTest, ANoteOwedToAppleNotesIsHeldUntilAccessIsGranted) {
  handOff();
  setConsent(GetParam().consent);
  NotesAccessObserver& observer = startedObserver();
  ASSERT_NE(observer.setup(), nullptr);
  // The drain asked, found access missing, and parked the note.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held(); }, kGuardMs));
  EXPECT_EQ(observer.setup()->permission(), GetParam().seen);
  EXPECT_TRUE(drainParksTheMeeting());
  // The first observation published what stood; each change since was
  // published once.
  EXPECT_EQ(published_.general, (std::vector<bool>{false, true}));
  EXPECT_EQ(published_.awaiting, (std::vector<bool>{false, true}));
  EXPECT_EQ(published_.holds, (std::vector<Holds>{{}, kHeld}));

  // Granted: nothing is held any more at once, and the drain, woken, takes
  // the note off the wait for setup, which the outbox then shows.
  published_.clear();
  setConsent(Consent::granted);
  reprobe();
  EXPECT_EQ(observer.setup()->permission(), NotesAutomationPermission::granted());
  EXPECT_FALSE(observer.generalNeedsAttention());
  EXPECT_TRUE(observer.deliveryHolds().empty());
  EXPECT_TRUE(stack_->recordingsActivity->holds().empty());
  EXPECT_FALSE(drainParksTheMeeting());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !observer.awaitingNotesAccess(); }, kGuardMs));
  EXPECT_EQ(published_.general, std::vector<bool>{false});
  EXPECT_EQ(published_.awaiting, std::vector<bool>{false});
  EXPECT_EQ(published_.holds, std::vector<Holds>{{}});
}

INSTANTIATE_TEST_SUITE_P(
    Access, MissingAccessTest,
    ::testing::Values(MissingAccess{"neverAsked", Consent::notYetRequested,
                                    NotesAutomationPermission::notYetRequested()},
                      MissingAccess{"turnedOff", Consent::denied,
                                    NotesAutomationPermission::denied()}),
    [](const ::testing::TestParamInfo<MissingAccess>& info) { return info.param.name; });

TEST_F(NotesAccessObserverTest, StoppedTheValuesStayAsTheyWereUntilObservedAgain) {
  handOff();
  setConsent(Consent::notYetRequested);
  NotesAccessObserver& observer = startedObserver();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held(); }, kGuardMs));

  observer.stopObserving();
  published_.clear();
  setConsent(Consent::granted);
  reprobe();
  // The access issue is gone and the outbox no longer shows the wait: the
  // observer followed neither.
  EXPECT_EQ(folderCheck_->accessIssue(), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !outboxAwaitsSetup(); }, kGuardMs));
  EXPECT_TRUE(held());
  EXPECT_TRUE(published_.general.empty());
  EXPECT_TRUE(published_.awaiting.empty());
  EXPECT_TRUE(published_.holds.empty());

  // Observed again, it publishes what stands now.
  observer.observe();
  EXPECT_EQ(published_.general, std::vector<bool>{false});
  EXPECT_EQ(published_.awaiting, std::vector<bool>{false});
  EXPECT_EQ(published_.holds, std::vector<Holds>{{}});
  EXPECT_TRUE(stack_->recordingsActivity->holds().empty());
}

TEST_F(NotesAccessObserverTest, ObservingAgainLeavesOneSetOfSubscriptions) {
  handOff();
  setConsent(Consent::notYetRequested);
  NotesAccessObserver& observer = startedObserver();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held(); }, kGuardMs));

  // Each observation publishes what it finds, which is what stood.
  published_.clear();
  observer.observe();
  observer.observe();
  EXPECT_EQ(published_.general, (std::vector<bool>{true, true}));
  EXPECT_EQ(published_.awaiting, (std::vector<bool>{true, true}));
  EXPECT_EQ(published_.holds, (std::vector<Holds>{kHeld, kHeld}));
  EXPECT_TRUE(held());

  // One change of each value is one update of it.
  published_.clear();
  setConsent(Consent::granted);
  reprobe();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !observer.awaitingNotesAccess(); }, kGuardMs));
  EXPECT_EQ(published_.general, std::vector<bool>{false});
  EXPECT_EQ(published_.awaiting, std::vector<bool>{false});
  EXPECT_EQ(published_.holds, std::vector<Holds>{{}});
}

}  // namespace
}  // namespace klovi::app
