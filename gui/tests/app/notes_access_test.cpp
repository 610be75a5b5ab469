// Apple Notes access as a real AppModel shows it, under a temporary home:
// a meeting handed to the application for Apple Notes by the real `klovi
// deliver`, the application's own drain finding access not given in the
// Notes store stand-in (its consent as the user left it), or finding no
// such account there, the outbox read through the real delivery program,
// and the Recordings badge over the run's record in the state folder.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/notes_store.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;
using Consent = platform::NotesStore::Consent;
using Hold = core::DeliveryHold;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;
const std::string kMeeting = "TRANSCRIPT_PENDING_1765965600_7";

class NotesAccessTest : public ::testing::Test {
 protected:
  NotesAccessTest() {
    home_.setDefault("wizard.completed", "true");
    std::filesystem::create_symlink(KLOVI_CLI_BINARY, home_.root() + "/bin/klovi");
    klovi::testing::writeFile(
        home_.home() + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[{"profile_id":"apple","connector":"apple_notes",)"
        R"("display_name":"Notes","config":{"account_name":"iCloud","folder_name":"Meetings"}}],)"
        R"("defaults":{"meeting":"apple"}})");
  }

  std::string storePath() const { return home_.home() + "/.local/share/klovi/notes-store.sqlite"; }
  // The user's answer to the Notes automation question, as the store keeps it.
  void setConsent(Consent consent) {
    auto store = platform::NotesStore::open(
        storePath(), platform::Clock::real(),
        platform::Clock::real().monotonicNow() + std::chrono::seconds(30));
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->setConsent(consent).has_value());
  }
  // The pipeline finished the meeting and queued its note for Apple Notes;
  // the delivery program handed it to the application.
  void handOff() {
    const std::vector<std::string> env = {
        "HOME=" + home_.home(), "KLOVI_STATE_DIR=" + home_.stateDir(), "PATH=/usr/bin:/bin"};
    std::filesystem::create_directories(home_.stateDir() + "/runs");
    klovi::testing::writeFile(home_.stateDir() + "/runs/" + kMeeting + ".json",
                              R"({"marker":")" + kMeeting +
                                  R"(","status":"queued","target":"Apple Notes",)"
                                  R"("started_at":1,"finished_at":2})" +
                                  "\n");
    const auto created = klovi::testing::runProcess(
        {KLOVI_CLI_BINARY, "artifact", "create", "--id=" + kMeeting, "--kind=meeting", "--markdown",
         "-", "--title=Weekly sync", "--id-only"},
        "# Weekly sync\n\nShip on Friday.\n", env);
    ASSERT_EQ(created.status, 0) << created.err;
    const auto handed = klovi::testing::runProcess(
        {KLOVI_CLI_BINARY, "deliver", kMeeting, "--to=apple", "--porcelain"}, "", env);
    ASSERT_EQ(handed.status, 1) << handed.out << handed.err;
  }

  // The setup model probes the store again, as its screen does.
  void reprobe(AppModel& model) {
    bool probed = false;
    model.notesSetup()->refreshPermissionStatus([&] { probed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed; }, kGuardMs));
  }
  // Each of the three published values' updates, by name.
  static void countUpdates(AppModel& model, std::map<std::string, int>& updates) {
    QObject::connect(&model, &AppModel::generalNeedsAttentionChanged,
                     [&updates] { ++updates["general"]; });
    QObject::connect(&model, &AppModel::awaitingNotesAccessChanged,
                     [&updates] { ++updates["awaiting"]; });
    QObject::connect(&model, &AppModel::deliveryHoldsChanged, [&updates] { ++updates["holds"]; });
  }
  static bool held(AppModel& model) {
    const std::map<std::string, Hold> expected = {{kMeeting, Hold{Hold::Kind::appleNotesAccess}}};
    return model.generalNeedsAttention() && model.awaitingNotesAccess() &&
           model.deliveryHolds() == expected &&
           model.stack()->recordingsActivity->holds() == expected;
  }

  testing::ShellHome home_;
};

TEST_F(NotesAccessTest, AMeetingWaitingForAccessIsHeldOnTheBadgeUntilAccessIsGranted) {
  handOff();
  setConsent(Consent::notYetRequested);
  AppModel model(home_.seams());
  core::RecordingsActivityModel& badge = *model.stack()->recordingsActivity;
  badge.startObserving();
  // The drain asked, found access never given, and parked the note.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held(model); }, kGuardMs));
  EXPECT_EQ(badge.snapshot().holds, model.deliveryHolds());
  EXPECT_TRUE(badge.snapshot().needsAttention());
  EXPECT_EQ(model.notesSetup()->permission(), core::NotesAutomationPermission::notYetRequested());

  // Access turned off keeps it held.
  setConsent(Consent::denied);
  reprobe(model);
  EXPECT_EQ(model.notesSetup()->permission(), core::NotesAutomationPermission::denied());
  EXPECT_TRUE(held(model));

  // Granted: nothing is held any more, and the drain, woken, takes the note
  // off the wait for setup.
  setConsent(Consent::granted);
  reprobe(model);
  EXPECT_FALSE(model.generalNeedsAttention());
  EXPECT_TRUE(model.deliveryHolds().empty());
  EXPECT_TRUE(badge.snapshot().holds.empty());
  EXPECT_FALSE(badge.snapshot().needsAttention());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !model.awaitingNotesAccess(); }, kGuardMs));
  badge.stopObserving();
}

TEST_F(NotesAccessTest, ObservingAgainLeavesOneSetOfSubscriptions) {
  handOff();
  setConsent(Consent::notYetRequested);
  AppModel model(home_.seams());
  ASSERT_TRUE(QTest::qWaitFor([&] { return held(model); }, kGuardMs));

  std::map<std::string, int> updates;
  countUpdates(model, updates);
  // Each observation publishes what it finds, which is what stood.
  model.observeNotesAccess();
  model.observeNotesAccess();
  EXPECT_EQ(updates, (std::map<std::string, int>{{"awaiting", 2}, {"general", 2}, {"holds", 2}}));
  EXPECT_TRUE(held(model));

  // One change of each value is one update of it.
  updates.clear();
  setConsent(Consent::granted);
  reprobe(model);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.awaitingNotesAccess(); }, kGuardMs));
  EXPECT_EQ(updates, (std::map<std::string, int>{{"awaiting", 1}, {"general", 1}, {"holds", 1}}));
  EXPECT_TRUE(model.deliveryHolds().empty());
}

TEST_F(NotesAccessTest, StartingTheWalkthroughAgainObservesAfreshAndTheHoldStays) {
  handOff();
  setConsent(Consent::notYetRequested);
  AppModel model(home_.seams());
  ASSERT_TRUE(QTest::qWaitFor([&] { return held(model); }, kGuardMs));

  std::map<std::string, int> updates;
  countUpdates(model, updates);
  model.resetWalkthrough();
  // The fresh observation publishes what stands; the outbox reads no more
  // until the walkthrough is completed again, and keeps what it read.
  EXPECT_EQ(updates, (std::map<std::string, int>{{"awaiting", 1}, {"general", 1}, {"holds", 1}}));
  EXPECT_FALSE(model.wizardCompleted());
  EXPECT_FALSE(model.stack()->outbox->isActive());
  EXPECT_TRUE(held(model));

  // Granted: the hold goes, in one update (one set of subscriptions).
  updates.clear();
  setConsent(Consent::granted);
  reprobe(model);
  EXPECT_TRUE(model.deliveryHolds().empty());
  EXPECT_FALSE(model.generalNeedsAttention());
  EXPECT_EQ(updates["holds"], 1);
  EXPECT_EQ(updates["general"], 1);
}

TEST_F(NotesAccessTest, AnAccountTheDrainFindsGoneShowsOnTheRecordBar) {
  handOff();
  // Access is given, but the store stand-in has no "iCloud" account. The
  // drain asks it through the build's Notes helper.
  setConsent(Consent::granted);
  AppModel::Seams seams = home_.seams();
  seams.environment["KLOVI_NOTES_HELPER"] =
      std::string(KLOVI_APP_RESOURCE_ROOT) + "/bin/klovi-notes-helper";
  AppModel model(std::move(seams));
  const std::string receipts = home_.stateDir() + "/delivery/receipts.jsonl";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::filesystem::exists(receipts) &&
               klovi::testing::readFile(receipts).find("no Apple Notes account called") !=
                   std::string::npos;
      },
      kGuardMs))
      << (std::filesystem::exists(receipts) ? klovi::testing::readFile(receipts) : "no receipts");
  // The attempt that wrote it has ended, and with it what it tells the
  // process of the account.
  model.notesDrain()->waitForQueue();

  core::RecordBarModel& bar = *model.stack()->recordBar;
  bool read = false;
  bar.refreshDestination([&] { read = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, kGuardMs));
  ASSERT_TRUE(bar.destination().has_value());
  EXPECT_FALSE(bar.destination()->valid);
  EXPECT_EQ(bar.destination()->detail,
            "Choose your Notes folder again from the \u201cFolder\u201d menu in General.");
}

}  // namespace
}  // namespace klovi::gui::app
