// The Recordings badge over a real state folder: in-flight status files,
// run files, the watermark in a real user-defaults document, inotify
// watchers and the Qt event loop. Time is the test's own clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using klovi::testing::writeFile;
using Indicator = RecordingsRailIndicator;

// The same second is written into kRun and the clock starts ten seconds later, so an outcome that
// ended at kStart is already past for a first launch.
constexpr double kStart = 1700000000;
const std::string kRun = "TRANSCRIPT_PENDING_1700000000_1";

// Each model built here shares one state folder, one defaults document, one clock and one set of
// live pids. A second model in a test therefore starts from what the first one stored, as a
// relaunch would.
class RecordingsActivityTest : public ::testing::Test {
 protected:
  RecordingsActivityTest() {
    // Both folders exist before any model is built, so the tests cover files arriving in existing
    // folders, not the creation of the folders themselves.
    std::filesystem::create_directories(state("inflight"));
    std::filesystem::create_directories(state("runs"));
  }
  std::string state(const std::string& relative) const { return dir_ / ("state/" + relative); }
  // The clock and the liveness check capture the fixture, not copies, so a test can change now_ or
  // alive_ after building the model and the next refresh sees it. The model must be destroyed
  // before the fixture, which a local pointer in the test body ensures.
  std::unique_ptr<RecordingsActivityModel> model() {
    return std::make_unique<RecordingsActivityModel>(
        dir_ / "state", fs_, random_, defaults_, RecordingsActivityModel::kWatermarkKey,
        [this] { return now_; }, [this](std::int32_t pid) { return alive_.contains(pid); });
  }
  // The pid is invented and only has to be in alive_, since the model asks that set and not the
  // system. Clearing alive_ later leaves the status file behind, which is how a test plays a
  // writer that died.
  void inflight(const std::string& marker, int pid) {
    alive_.insert(pid);
    writeFile(state("inflight/" + marker + ".status"),
              "pid=" + std::to_string(pid) + "\nphase=transcribing\n");
  }
  // The status goes into the JSON unescaped, so only plain words may be passed. An end time after
  // the model's baseline makes a finished run unseen; one at or before it counts as seen.
  void outcome(const std::string& marker, const std::string& status, std::int64_t finishedAt) {
    writeFile(state("runs/" + marker + ".json"),
              R"({"status":")" + status + R"(","finished_at":)" + std::to_string(finishedAt) + "}");
  }
  // The second argument of resolve is false here so that the snapshot decides. With true the
  // indicator is none even for an unseen or live run, as two tests below check.
  Indicator badge(const RecordingsActivityModel& m, bool motion = true) {
    return Indicator::resolve(m.snapshot(), false, motion);
  }

  // The order of these members matters: defaults_ is built from fs_ and dir_, so both must be
  // declared before it.
  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::SeededRandom random_{7};
  UserDefaults defaults_{fs_, dir_ / "defaults.json"};
  // A fresh watermark takes this moment as its baseline, 1700000010, so tests give an outcome an
  // end time of now_ + 1 or later when it should raise the badge.
  double now_ = kStart + 10;
  std::set<std::int32_t> alive_;
};

// All three end times, 1000, 2000 and 1700000000, lie before the baseline of 1700000010, so even
// the failed run raises nothing.
TEST_F(RecordingsActivityTest, FreshInstallCountsOldOutcomesAsSeen) {
  outcome("IMPORT_1_1", "ok", 1000);
  outcome("IMPORT_2_2", "failed", 2000);
  outcome(kRun, "ok", static_cast<std::int64_t>(kStart));
  auto m = model();
  EXPECT_EQ(m->watermark(), RunOutcomeWatermark::fresh(now_));
  // Read before startObserving, so this shows that building the model is enough to store a first
  // watermark.
  EXPECT_EQ(RunOutcomeWatermark::decode(
                *defaults_.object(RecordingsActivityModel::kWatermarkKey)->stringValue()),
            m->watermark());
  m->startObserving();
  EXPECT_FALSE(m->snapshot().unseenSuccess || m->snapshot().unseenFailure);
  EXPECT_EQ(badge(*m), (Indicator{Indicator::Kind::none, false}));
}

// A program whose first frame must not wait for the flushed write keeps a
// first launch's watermark in memory until it asks.
TEST_F(RecordingsActivityTest, AFreshWatermarkMadeToWaitIsStoredWhenAsked) {
  const auto stored = [this] { return defaults_.object(RecordingsActivityModel::kWatermarkKey); };
  // Same folder, defaults and clock as model(), but no pid is ever alive and the first write is
  // left to the caller.
  const auto waiting = [this] {
    return std::make_unique<RecordingsActivityModel>(
        dir_ / "state", fs_, random_, defaults_, RecordingsActivityModel::kWatermarkKey,
        [this] { return now_; }, [](std::int32_t) { return false; }, nullptr,
        RecordingsActivityModel::FreshStore::whenAsked);
  };
  auto m = waiting();
  EXPECT_TRUE(m->freshWatermarkPending());
  // The missing file proves that construction wrote nothing; the same check after startObserving
  // proves it for the first refresh.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "defaults.json"));
  m->startObserving();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "defaults.json"));
  m->storeFreshWatermark();
  EXPECT_FALSE(m->freshWatermarkPending());
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(RunOutcomeWatermark::decode(*stored()->stringValue()), m->watermark());

  // A watermark read from the defaults is not written again, nor one an
  // acknowledgement stored meanwhile.
  now_ += 100;
  // The clock has moved by 100, so a fresh watermark would now have baseline 1700000110. Equality
  // with the first model's 1700000010 shows that this one was read from the defaults.
  auto again = waiting();
  EXPECT_FALSE(again->freshWatermarkPending());
  EXPECT_EQ(again->watermark(), m->watermark());
  // With the key gone the next model is a first launch again, while the earlier models keep their
  // watermarks in memory.
  ASSERT_TRUE(defaults_.remove(RecordingsActivityModel::kWatermarkKey));
  auto acknowledging = waiting();
  // Ends one second past the new baseline, so the acknowledgement below has something to record
  // and must write.
  outcome("IMPORT_3_3", "ok", static_cast<std::int64_t>(now_) + 1);
  acknowledging->startObserving();
  acknowledging->recordingsAppeared();
  EXPECT_FALSE(acknowledging->freshWatermarkPending());
  EXPECT_EQ(RunOutcomeWatermark::decode(*stored()->stringValue()), acknowledging->watermark());
  // The defaults are replaced whole at each write: the same file stays.
  const auto inode = [this] {
    // Comparing inodes catches a rewrite with identical bytes, which comparing contents would
    // miss.
    struct stat st{};
    return ::stat((dir_ / "defaults.json").c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t before = inode();
  // Neither call may write. The first model's pending watermark went out with its acknowledgement,
  // and the second never had one; writing its older copy would bring back outcomes already
  // acknowledged.
  acknowledging->storeFreshWatermark();
  again->storeFreshWatermark();
  EXPECT_EQ(inode(), before);
}

TEST_F(RecordingsActivityTest, UnreadableStoredWatermarkIsReplaced) {
  // One value is no JSON at all, the other is JSON without its seen table. Both are treated like a
  // missing watermark and are overwritten as soon as the model is built.
  for (const char* stored : {"not json", R"({"baseline":5})"}) {
    ASSERT_TRUE(
        defaults_.set(RecordingsActivityModel::kWatermarkKey, json::JSONValue::string(stored)));
    auto m = model();
    EXPECT_EQ(m->watermark(), RunOutcomeWatermark::fresh(now_));
    EXPECT_EQ(*defaults_.object(RecordingsActivityModel::kWatermarkKey)->stringValue(),
              m->watermark().encode());
  }
  // Baseline 5 cannot be mistaken for a fresh one, so equality below means the stored value was
  // taken over whole, entries included.
  RunOutcomeWatermark kept = RunOutcomeWatermark::fresh(5);
  kept.seen["IMPORT_1_1"] = {RunOutcome::Kind::success, 9};
  ASSERT_TRUE(defaults_.set(RecordingsActivityModel::kWatermarkKey,
                            json::JSONValue::string(kept.encode())));
  EXPECT_EQ(model()->watermark(), kept);
}

// Follows one run by moving the clock and calling refresh by hand, so that no step depends on a
// timer. Each refresh compares the status files and pids with what the model knew before.
TEST_F(RecordingsActivityTest, RunGoesFromLiveThroughFinishingToSeen) {
  auto m = model();
  inflight(kRun, 4242);
  m->startObserving();
  ASSERT_EQ(m->snapshot().live.size(), 1u);
  EXPECT_EQ(badge(*m), (Indicator{Indicator::Kind::processing, true}));
  EXPECT_EQ(badge(*m, false), (Indicator{Indicator::Kind::processing, false}));
  EXPECT_TRUE(m->isPolling());

  alive_.clear();  // the writer is gone: its status file is stale
  // Ends at 1700000011, one second past the baseline, so the success counts as unseen until it is
  // acknowledged.
  outcome(kRun, "ok", static_cast<std::int64_t>(now_) + 1);
  now_ += 2;
  m->recordingsAppeared();  // not acknowledged while finishing
  m->refresh(false);
  EXPECT_TRUE(m->snapshot().live.empty());
  ASSERT_EQ(m->snapshot().finishing.size(), 1u);
  EXPECT_EQ(m->snapshot().finishing[0].marker, kRun);
  EXPECT_TRUE(m->snapshot().unseenSuccess);
  EXPECT_EQ(badge(*m), (Indicator{Indicator::Kind::success, false}));
  EXPECT_FALSE(std::filesystem::exists(state("inflight/" + kRun + ".status")));  // pruned

  // The two steps add up to four seconds after the refresh that found the writer gone: at 3.9 the
  // run is still held, at 4.0 it is released.
  now_ += 3.9;
  m->refresh(false);
  EXPECT_EQ(m->snapshot().finishing.size(), 1u);
  now_ += 0.1;
  m->refresh(false);
  EXPECT_TRUE(m->snapshot().finishing.empty());
  // The recordings have been on screen since recordingsAppeared, so the refresh that ends the hold
  // also acknowledges the run. No second call is needed.
  EXPECT_FALSE(m->snapshot().unseenSuccess);
  EXPECT_FALSE(m->isPolling());
  EXPECT_TRUE(m->watermark().seen.contains(kRun));
}

// A run that a stop ended is marked stopped for as long as it is held as
// finishing; one that failed otherwise is not.
TEST_F(RecordingsActivityTest, AStoppedRunIsMarkedStoppedWhileItIsFinishing) {
  const std::string failed = "TRANSCRIPT_PENDING_1700000000_2";
  auto m = model();
  inflight(kRun, 4242);
  inflight(failed, 4343);
  m->startObserving();
  ASSERT_EQ(m->snapshot().live.size(), 2u);
  EXPECT_TRUE(m->snapshot().stopped.empty());

  alive_.clear();
  // Written by hand because outcome() has no reason field, and the reason is all that tells this
  // failure from the other one.
  writeFile(state("runs/" + kRun + ".json"),
            R"({"status":"failed","finished_at":1700000011,"reason":"stopped by SIGTERM"})");
  outcome(failed, "failed", 1700000011);
  now_ += 2;
  m->refresh(false);
  EXPECT_EQ(m->snapshot().finishing.size(), 2u);
  EXPECT_EQ(m->snapshot().stopped, (std::vector<std::string>{kRun}));
  EXPECT_TRUE(m->snapshot().unseenFailure);

  // Steps by the model's own hold, so the test stays right if that length changes. The stopped
  // list empties together with finishing although the run file still names the stop.
  now_ += m->finishingHold;
  m->refresh(false);
  EXPECT_TRUE(m->snapshot().finishing.empty());
  EXPECT_TRUE(m->snapshot().stopped.empty());
}

TEST_F(RecordingsActivityTest, RunLiveAgainLeavesFinishing) {
  auto m = model();
  inflight(kRun, 1);
  m->startObserving();
  // No run file is written here: a vanished writer alone is enough to make a run finishing.
  alive_.clear();
  m->refresh(false);
  EXPECT_EQ(m->snapshot().finishing.size(), 1u);
  // Same marker with a new pid and no time passed, so the run leaves finishing because it is live
  // again and not because its hold ran out.
  inflight(kRun, 2);
  m->refresh(false);
  EXPECT_TRUE(m->snapshot().finishing.empty());
  EXPECT_EQ(m->snapshot().live.size(), 1u);
}

TEST_F(RecordingsActivityTest, DeliveringRunsAndHolds) {
  auto m = model();
  // An end time of 1 is far below the baseline, yet queued runs still show: the watermark has no
  // say over delivering.
  outcome("TRANSCRIPT_PENDING_JOINED_1_2", "queued", 1);
  outcome("TRANSCRIPT_PENDING_1700_9", "queued", 1);
  outcome("TRANSCRIPT_PENDING_1800_5", "queued", 1);
  m->startObserving();
  // The order is 1800, 1700, then the joined run with 1. Plain descending string order would put
  // the joined one first, since J sorts after the digits.
  EXPECT_EQ(m->snapshot().delivering,
            (std::vector<std::string>{"TRANSCRIPT_PENDING_1800_5", "TRANSCRIPT_PENDING_1700_9",
                                      "TRANSCRIPT_PENDING_JOINED_1_2"}));
  EXPECT_EQ(badge(*m).kind, Indicator::Kind::processing);

  // Attached after startObserving, so the first snapshot is not counted.
  testing::SignalWaiter changed(m.get(), &RecordingsActivityModel::snapshotChanged);
  std::map<std::string, DeliveryHold> holds;
  for (const auto& marker : m->snapshot().delivering)
    holds[marker] = {DeliveryHold::Kind::paused, 8};
  holds["IMPORT_9_9"] = {DeliveryHold::Kind::appleNotesAccess, 0};
  m->setHolds(holds);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(m->snapshot().holds.size(), 3u);  // the non-delivering key is left out
  EXPECT_EQ(badge(*m).kind, Indicator::Kind::attention);
  // The same holds give an equal snapshot, and an equal snapshot sends no signal.
  m->setHolds(holds);
  EXPECT_EQ(changed.count(), 1);

  // The holds are still set, so this also shows that an unseen failure outranks them.
  outcome("IMPORT_5_5", "failed", static_cast<std::int64_t>(now_) + 5);
  m->refresh(true);
  EXPECT_EQ(badge(*m).kind, Indicator::Kind::failure);

  m->stopObserving();
  m->setHolds({});
  EXPECT_EQ(m->snapshot().holds.size(), 3u);  // no refresh while nothing observes
}

TEST_F(RecordingsActivityTest, ObserversAndVisibleSurfacesAreCounted) {
  auto m = model();
  m->startObserving();
  m->startObserving();
  m->stopObserving();
  EXPECT_TRUE(m->isWatching());
  m->stopObserving();
  EXPECT_FALSE(m->isWatching());
  // A stop too many must be ignored. If the count fell to -1, the next start would bring it only
  // to 0 and nothing would be watched.
  m->stopObserving();
  m->startObserving();
  EXPECT_TRUE(m->isWatching());

  m->recordingsAppeared();
  m->recordingsAppeared();
  m->recordingsDisappeared();
  EXPECT_TRUE(m->recordingsVisible());
  m->recordingsDisappeared();
  m->recordingsDisappeared();
  EXPECT_FALSE(m->recordingsVisible());
}

TEST_F(RecordingsActivityTest, SeenOutcomesStopRaisingTheBadge) {
  auto m = model();
  m->startObserving();
  outcome("IMPORT_3_3", "ok", static_cast<std::int64_t>(now_) + 1);
  m->refresh(true);
  EXPECT_TRUE(m->snapshot().unseenSuccess);
  EXPECT_EQ(Indicator::resolve(m->snapshot(), true, true).kind, Indicator::Kind::none);
  // Appearing acknowledges at once, without a refresh in between, and disappearing does not take
  // that back.
  m->recordingsAppeared();
  m->recordingsDisappeared();
  EXPECT_FALSE(m->snapshot().unseenSuccess);
  // The acknowledgement was stored: a new model agrees.
  auto again = model();
  again->startObserving();
  EXPECT_FALSE(again->snapshot().unseenSuccess);
}

TEST_F(RecordingsActivityTest, WatchersRefreshWhenRunFilesArrive) {
  auto m = model();
  m->startObserving();
  // From here no refresh is called by hand: the changes must come through the folder watchers
  // while the waiter runs the event loop.
  testing::SignalWaiter changed(m.get(), &RecordingsActivityModel::snapshotChanged);
  outcome("IMPORT_4_4", "failed", static_cast<std::int64_t>(now_) + 1);
  ASSERT_TRUE(changed.waitForNext());
  EXPECT_TRUE(m->snapshot().unseenFailure);
  // This file lands in the other folder, so both the runs and the inflight watcher are covered.
  inflight(kRun, 77);
  ASSERT_TRUE(changed.waitForNext());
  EXPECT_EQ(m->snapshot().live.size(), 1u);
}

// Each step adds a higher-ranking fact and leaves the lower ones in place. The order that results
// is live, failure, held delivery, success, none.
TEST(RecordingsRailIndicatorTest, FirstRuleDecides) {
  RecordingsActivitySnapshot s;
  EXPECT_EQ(Indicator::resolve(s, false, true).kind, Indicator::Kind::none);
  s.unseenSuccess = true;
  EXPECT_EQ(Indicator::resolve(s, false, true).kind, Indicator::Kind::success);
  s.delivering = {"M"};
  s.holds["M"] = {DeliveryHold::Kind::notionConnectionLost, 0};
  EXPECT_EQ(Indicator::resolve(s, false, true).kind, Indicator::Kind::attention);
  s.unseenFailure = true;
  EXPECT_EQ(Indicator::resolve(s, false, true).kind, Indicator::Kind::failure);
  s.live.push_back({});
  EXPECT_EQ(Indicator::resolve(s, false, false), (Indicator{Indicator::Kind::processing, false}));
  EXPECT_EQ(Indicator::resolve(s, true, true).kind, Indicator::Kind::none);

  EXPECT_EQ(Indicator{Indicator::Kind::processing}.accessibilityValue(), "Processing");
  EXPECT_EQ(Indicator{Indicator::Kind::attention}.accessibilityValue(), "Needs attention");
  EXPECT_EQ(Indicator{}.accessibilityValue(), std::nullopt);
  // Three points pin the pulse: full at 0, lowest at 1.2 and full again at 2.4, which makes one
  // cycle 2.4 long.
  EXPECT_NEAR(Indicator::pulseOpacity(0), 1.0, 1e-9);
  EXPECT_NEAR(Indicator::pulseOpacity(1.2), 0.4, 1e-9);
  EXPECT_NEAR(Indicator::pulseOpacity(2.4), 1.0, 1e-9);
}

}  // namespace
}  // namespace klovi::app
