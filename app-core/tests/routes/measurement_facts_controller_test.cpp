/*
 * Checks the controller that adds usage facts to the feed request and marks them as sent once the
 * feed has loaded. A refresh reads the observations, feedParameters() serves the facts still
 * unsent, and appcastDidLoad() confirms what was last served, so tests call them in that order.
 * The analytics switch is looked at along the way, and turning it off drops the readings and the
 * stored keys. Most tests run on a scripted reader, an in-memory style store seeded by key and a
 * manual clock, while the last two use the live controller over real files.
 */
#include "klovi/app/routes/measurement_facts_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "klovi/app/routes/measurement_state.h"
#include "klovi/app/settings/system_profiling_preference.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"
#include "measurement_store.h"
#include "signal_waiter.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Item = MeasurementPayload::Item;
using namespace std::chrono;

// Midnight UTC of the given day plus h hours.
platform::Instant utc(int y, unsigned m, unsigned d, int h = 0) {
  return platform::Instant(sys_days(year(y) / month(m) / day(d))) + hours(h);
}

// A reader that answers a set reading and counts its calls; with `hold`
// set, every call waits until the test opens the gate.
struct ScriptedReader {
  MeasurementObservations answer;
  bool hold = false;
  // Read by the test while calls may still be running on another thread, hence atomic. The mutex
  // covers lastCountNotes.
  std::atomic<int> calls{0};
  klovi::testing::Gate gate;
  std::mutex mu;
  bool lastCountNotes = true;

  MeasurementFactsController::Reader reader() {
    // The function keeps a pointer to this object, so the object must outlive the controller. The
    // fixture holds it as a member, and each controller is a local of its test and goes first.
    return [this](const MeasurementObservations::Sources&, bool countNotes, platform::Instant) {
      {
        // The lock ends with this block, before the wait at the gate, so a held call does not keep
        // the mutex from the test.
        std::lock_guard lock(mu);
        lastCountNotes = countNotes;
      }
      // Counted before the wait, so a call held at the gate already shows in the number.
      ++calls;
      if (hold) gate.wait();
      return answer;
    };
  }
};

class MeasurementFactsControllerTest : public ::testing::Test {
 protected:
  // The switch and setup callbacks read the fixture's flags at the moment they are asked, so a
  // test can flip a flag in the middle of its run. The source paths need not exist, because the
  // scripted reader ignores them. Passing false leaves the sources out, and a refresh then reads
  // nothing.
  std::unique_ptr<MeasurementFactsController> make(bool withSources = true) {
    MeasurementFactsController::Params params;
    params.store = &store_;
    params.clock = &clock_;
    if (withSources) params.sources = MeasurementObservations::Sources{"/none/a", "/none/b"};
    params.analyticsOn = [this] { return analyticsOn_; };
    params.setupComplete = [this] { return setupComplete_; };
    params.reader = reader_.reader();
    return std::make_unique<MeasurementFactsController>(std::move(params));
  }

  void refreshAndWait(MeasurementFactsController& controller) {
    // The waiter has to be listening before the refresh is scheduled, or a fast read could finish
    // unnoticed.
    testing::SignalWaiter done(&controller, &MeasurementFactsController::refreshFinished);
    controller.scheduleRefresh();
    ASSERT_TRUE(done.waitForTotal(1));
  }

  bool anyMeasurementKey() {
    for (const auto key : MeasurementState::factKeys) {
      if (store_.object(key)) return true;
    }
    return false;
  }

  testing::MeasurementStore store_;
  // 15 January 2025 is a Wednesday in ISO week 3, the source of every 2025-W03 below.
  platform::ManualClock clock_{utc(2025, 1, 15, 10)};
  ScriptedReader reader_;
  bool analyticsOn_ = true;
  bool setupComplete_ = false;
};

TEST_F(MeasurementFactsControllerTest, WithAnalyticsOffNothingIsSentAndEverythingIsForgotten) {
  // Fills each key first, so that finding none of them afterwards proves they were removed.
  for (const auto key : MeasurementState::factKeys) store_.seed(key, JSONValue::boolean(true));
  analyticsOn_ = false;
  auto controller = make();
  controller->prepareAtLaunch();
  EXPECT_TRUE(controller->feedParameters().empty());
  EXPECT_EQ(controller->served(), MeasurementPayload::empty());
  EXPECT_FALSE(anyMeasurementKey());
  refreshAndWait(*controller);
  // The finished signal arrived although the reader was not called, so callers can wait for a
  // refresh with the switch off too.
  EXPECT_EQ(reader_.calls, 0);
  EXPECT_FALSE(anyMeasurementKey());
}

TEST_F(MeasurementFactsControllerTest, FactsAreSentOnceAfterTheFeedLoads) {
  setupComplete_ = true;
  // Five notes satisfy both the first and the fifth note. 14 January lies in the same ISO week as
  // the clock, which adds active_week.
  reader_.answer = MeasurementObservations(5, utc(2025, 1, 14));
  auto controller = make();
  controller->prepareAtLaunch();
  refreshAndWait(*controller);
  EXPECT_EQ(controller->observations(), reader_.answer);
  const std::vector<Item> first = {
      {"klovi_facts", "install,setup_done,first_note,fifth_note,active_week"},
      {"klovi_week", "2025-W03"}};
  EXPECT_EQ(controller->feedParameters(), first);
  // A request that failed confirms nothing: the same items go again.
  EXPECT_EQ(controller->feedParameters(), first);
  controller->appcastDidLoad();
  EXPECT_TRUE(controller->feedParameters().empty());
  // Nothing new was served since the last confirmation, so a second load must leave the marks as
  // they are.
  controller->appcastDidLoad();
  MeasurementState expected;
  expected.installWeek = "2025-W03";
  expected.installSent = expected.setupDoneSent = expected.firstNoteSent = true;
  expected.fifthNoteSent = true;
  expected.activeWeekSent = "2025-W03";
  EXPECT_EQ(MeasurementState::load(store_), expected);
  // The fifth note is confirmed: the next reading need not count notes.
  refreshAndWait(*controller);
  // The reader writes this flag under the same mutex.
  std::lock_guard lock(reader_.mu);
  EXPECT_FALSE(reader_.lastCountNotes);
}

TEST_F(MeasurementFactsControllerTest, OnlyTheLastServedPayloadIsMarked) {
  auto controller = make(false);
  controller->prepareAtLaunch();
  EXPECT_EQ(controller->feedParameters(),
            (std::vector<Item>{{"klovi_facts", "install"}, {"klovi_week", "2025-W03"}}));
  setupComplete_ = true;
  // Asking again replaces the payload that was served before, so the next load confirms both
  // facts.
  EXPECT_EQ(controller->feedParameters().front(), (Item{"klovi_facts", "install,setup_done"}));
  setupComplete_ = false;
  controller->appcastDidLoad();
  // Setup reads as unfinished by the time of the load, but setup_done was in the request, and a
  // confirmation goes by what was sent.
  EXPECT_TRUE(MeasurementState::load(store_).setupDoneSent);
}

TEST_F(MeasurementFactsControllerTest, ConfirmingAfterTheSwitchWentOffMarksNothing) {
  auto controller = make(false);
  controller->prepareAtLaunch();
  ASSERT_FALSE(controller->feedParameters().empty());
  // The switch goes off between the request and its answer. The load must not write a mark then,
  // and the look at the switch afterwards removes the keys that were there.
  analyticsOn_ = false;
  controller->appcastDidLoad();
  EXPECT_FALSE(MeasurementState::load(store_).installSent);
  controller->switchMayHaveChanged();
  EXPECT_FALSE(anyMeasurementKey());
}

TEST_F(MeasurementFactsControllerTest, RequestsDuringAReadCollapseIntoOneMoreRead) {
  reader_.hold = true;
  auto controller = make();
  controller->prepareAtLaunch();
  testing::SignalWaiter done(controller.get(), &MeasurementFactsController::refreshFinished);
  controller->scheduleRefresh();
  // The first request is held at the gate while these three arrive. They share one further read,
  // so four requests make two calls and a single finished signal.
  controller->scheduleRefresh();
  controller->scheduleRefresh();
  controller->scheduleRefresh();
  reader_.gate.open();
  ASSERT_TRUE(done.waitForTotal(1));
  EXPECT_EQ(reader_.calls, 2);
  EXPECT_EQ(done.count(), 1);
}

TEST_F(MeasurementFactsControllerTest, AReadingThatEndsAfterTheSwitchWentOffIsDropped) {
  reader_.hold = true;
  reader_.answer = MeasurementObservations(3, utc(2025, 1, 14));
  auto controller = make();
  controller->prepareAtLaunch();
  testing::SignalWaiter done(controller.get(), &MeasurementFactsController::refreshFinished);
  controller->scheduleRefresh();
  // The flag has to flip before the gate opens. Otherwise the reading could end with the switch
  // still on and be kept.
  analyticsOn_ = false;
  reader_.gate.open();
  ASSERT_TRUE(done.waitForTotal(1));
  EXPECT_EQ(controller->observations(), std::nullopt);
  EXPECT_FALSE(anyMeasurementKey());
}

TEST_F(MeasurementFactsControllerTest, TheSavedReadingServesUntilTheFirstRefresh) {
  store_.seed(MeasurementState::installWeekKey, JSONValue::string("earlier"));
  // A saved count of one note with no saved time gives first_note but no active_week, as the
  // parameters below show.
  store_.seed(MeasurementState::readingNotesKey, JSONValue::integer(1));
  store_.seed(MeasurementState::retiredUsageCountsKey, JSONValue::integer(9));
  auto controller = make(false);
  controller->prepareAtLaunch();
  // Preparing at launch also clears out this retired key.
  EXPECT_EQ(store_.object(MeasurementState::retiredUsageCountsKey), std::nullopt);
  EXPECT_EQ(controller->observations(), MeasurementObservations(1, std::nullopt));
  // Without an environment nothing is read, and the store still answers.
  refreshAndWait(*controller);
  EXPECT_EQ(reader_.calls, 0);
  // An install week of earlier brings no install fact, since that install is not a new one.
  EXPECT_EQ(controller->feedParameters(),
            (std::vector<Item>{{"klovi_facts", "first_note"}, {"klovi_week", "earlier"}}));
}

TEST_F(MeasurementFactsControllerTest, TurningTheSwitchBackOnStampsAnEarlierCohort) {
  auto controller = make(false);
  controller->prepareAtLaunch();
  controller->appcastDidLoad();
  // With this key in the store, the cohort stamped when the switch comes back on is earlier, where
  // a first launch in the tests above got 2025-W03.
  store_.seed("SUHasLaunchedBefore", JSONValue::boolean(true));
  analyticsOn_ = false;
  controller->analyticsDidChange();
  EXPECT_FALSE(anyMeasurementKey());
  analyticsOn_ = true;
  controller->analyticsDidChange();
  EXPECT_EQ(MeasurementState::load(store_).installWeek, "earlier");
  // The earlier cohort has no install to report and no other fact applies. The week is then left
  // out as well, since it is sent alongside facts.
  EXPECT_TRUE(controller->feedParameters().empty());
}

// The application's controller over a real user-defaults document and a
// real usage ledger in its state folder.
class LiveMeasurementFactsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ledger's run at 1736930000 is 5200 seconds before this time, at 08:33:20 on the same
    // day.
    services_.clock.setNow(utc(2025, 1, 15, 10));
    // The state folder is a path inside the temp folder and must be created before the ledger can
    // be written.
    std::filesystem::create_directories(env_.stateDir);
    // One ok recording this Wednesday morning: a first note, used this week.
    klovi::testing::writeFile(
        env_.stateDir + "/usage.jsonl",
        "{\"ts\":1736930000,\"dur_sec\":61.5,\"words\":120,\"words_me\":70,"
        "\"words_others\":50,\"talk_sec_me\":30.0,\"talk_sec_others\":25.5,\"segments\":9,"
        "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\"ok\"}\n");
  }

  bool anyMeasurementKey() {
    for (const auto key : MeasurementState::factKeys) {
      if (defaults_.object(key)) return true;
    }
    return false;
  }

  void refreshAndWait(MeasurementFactsController& controller) {
    testing::SignalWaiter done(&controller, &MeasurementFactsController::refreshFinished);
    controller.scheduleRefresh();
    ASSERT_TRUE(done.waitForTotal(1));
  }

  // Declared first, because the paths of the members below are built from it.
  klovi::testing::TempDir dir_;
  testing::TestServices services_{dir_ / "home"};
  AppEnvironment env_{dir_ / "share/klovi", dir_ / "state", dir_ / "home"};
  UserDefaults defaults_{services_.fs, UserDefaults::defaultPath(dir_ / "home")};
};

TEST_F(LiveMeasurementFactsControllerTest, TheSwitchSetupAndLedgerAreTheApplications) {
  // Installed off, nothing stored: nothing is measured.
  auto controller = MeasurementFactsController::live(defaults_, &env_, false, services_.sys);
  controller->prepareAtLaunch();
  EXPECT_FALSE(controller->analyticsEnabled());
  EXPECT_TRUE(controller->feedParameters().empty());
  EXPECT_FALSE(anyMeasurementKey());

  // The user switches it on and has finished the walkthrough: the next use
  // sees both (a finished walkthrough is an earlier cohort), and the
  // reading comes from the state folder's ledger.
  ASSERT_TRUE(SystemProfilingPreference::setEnabled(true, defaults_, false));
  ASSERT_TRUE(defaults_.set("wizard.completed", JSONValue::boolean(true)));
  EXPECT_TRUE(controller->analyticsEnabled());
  refreshAndWait(*controller);
  EXPECT_EQ(controller->observations(),
            MeasurementObservations(1, platform::Instant(seconds(1736930000))));
  // setup_done comes from the finished walkthrough, first_note and active_week from the one run in
  // the ledger. There is no install fact because the cohort is earlier.
  EXPECT_EQ(controller->feedParameters(),
            (std::vector<Item>{{"klovi_facts", "setup_done,first_note,active_week"},
                               {"klovi_week", "earlier"}}));
  controller->appcastDidLoad();
  EXPECT_TRUE(controller->feedParameters().empty());

  // Switched off elsewhere (the document changed): the next look forgets.
  ASSERT_TRUE(SystemProfilingPreference::setEnabled(false, defaults_, false));
  controller->switchMayHaveChanged();
  EXPECT_FALSE(anyMeasurementKey());
  // The reading held in memory goes along with the stored keys.
  EXPECT_FALSE(controller->observations());
}

TEST_F(LiveMeasurementFactsControllerTest, WithoutAnEnvironmentNothingIsRead) {
  // Installed on: the switch is on while nothing is stored.
  auto controller = MeasurementFactsController::live(defaults_, nullptr, true, services_.sys);
  controller->prepareAtLaunch();
  EXPECT_TRUE(controller->analyticsEnabled());
  // The ledger from SetUp is on disk, but without an environment the controller has no folder to
  // look in. The refresh still reports that it finished.
  refreshAndWait(*controller);
  EXPECT_FALSE(controller->observations());
  // Nothing in the document points to earlier use, so this counts as a new install and is stamped
  // with the current week.
  EXPECT_EQ(controller->feedParameters(),
            (std::vector<Item>{{"klovi_facts", "install"}, {"klovi_week", "2025-W03"}}));
}

}  // namespace
}  // namespace klovi::app
