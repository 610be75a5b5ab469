// The badge's count over the real delivery program and journal, and the
// stuck-outbox notice over it: the announcer's rule on an injected clock,
// the notification's texts, and the whole road with a klovi-recorder that
// records what it was started with and answers its permission from a file.
#include "klovi/app/delivery/outbox_stuck_notice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <semaphore>

#include "history_actions_fixture.h"
#include "klovi/app/delivery/outbox_count_model.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using Action = OutboxStuckAnnouncer::Action;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using std::chrono::seconds;
using testing::SignalWaiter;

class AnnouncerTest : public ::testing::Test {
 protected:
  klovi::testing::TempDir dir_;
  platform::ManualClock clock_;
  UserDefaults defaults_{platform::FileSystem::posix(), dir_ / "defaults.json"};
};

TEST_F(AnnouncerTest, AnOutboxNonEmptyForThirtySecondsIsAnnouncedOnce) {
  OutboxStuckAnnouncer announcer(defaults_, clock_);
  struct Step {
    int advance;
    int count;
    Action action;
    bool flag;
  };
  const Step steps[] = {
      {0, 3, Action::scheduleSettleRead, false},
      {10, 3, Action::none, false},
      {21, 2, Action::announce, true},
      {60, 5, Action::none, true},
      {600, 1, Action::none, true},
      {1, 0, Action::none, false},  // seen empty: armed again
      {1, 1, Action::scheduleSettleRead, false},
      {5, -2, Action::none, false},  // a negative count is an empty outbox
      {1, 4, Action::scheduleSettleRead, false},
      {29, 4, Action::none, false},
      {1, 4, Action::announce, true},
  };
  for (const Step& step : steps) {
    clock_.advance(seconds(step.advance));
    EXPECT_EQ(announcer.observe(step.count), step.action) << step.count << " +" << step.advance;
    EXPECT_EQ(defaults_.boolValue("outbox.stuck.announced"), step.flag);
  }
}

TEST_F(AnnouncerTest, TheFlagSurvivesARestartAndARetractionAsksAgain) {
  {
    OutboxStuckAnnouncer first(defaults_, clock_);
    ASSERT_EQ(first.observe(1), Action::scheduleSettleRead);
    clock_.advance(seconds(30));
    ASSERT_EQ(first.observe(1), Action::announce);
  }
  // Started again with the flag set: never announced until seen empty.
  OutboxStuckAnnouncer second(defaults_, clock_);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(second.observe(2), Action::none);
    clock_.advance(seconds(40));
  }
  // Not posted: retracted, and the next non-empty count waits again.
  second.retractAnnouncement();
  EXPECT_FALSE(defaults_.boolValue("outbox.stuck.announced"));
  EXPECT_EQ(second.observe(2), Action::scheduleSettleRead);
  clock_.advance(seconds(30));
  EXPECT_EQ(second.observe(2), Action::announce);
}

TEST(OutboxStuckNotificationTest, ItsArgumentsAndPermissionsAreFixed) {
  EXPECT_EQ(OutboxStuckNotification::arguments(),
            (std::vector<std::string>{"--notify", "Note not delivered",
                                      "Klovi kept it. Click to open Recordings.",
                                      "klovi-app:recordings", "--no-prompt"}));
  const std::pair<NotifAuthStatus, bool> cases[] = {
      {NotifAuthStatus::authorized, true},     {NotifAuthStatus::provisional, true},
      {NotifAuthStatus::ephemeral, true},      {NotifAuthStatus::denied, false},
      {NotifAuthStatus::notDetermined, false}, {NotifAuthStatus::unknown, false},
  };
  for (const auto& [status, attempt] : cases) {
    EXPECT_EQ(OutboxStuckNotification::shouldAttempt(status), attempt);
    int posts = 0;
    EXPECT_EQ(OutboxStuckNotification::attemptAnnouncement([status] { return status; },
                                                           [&] { return ++posts > 0; }),
              attempt);
    EXPECT_EQ(posts, attempt ? 1 : 0);
  }
  for (const auto& [word, status] : std::vector<std::pair<std::string, NotifAuthStatus>>{
           {"authorized", NotifAuthStatus::authorized},
           {"notDetermined", NotifAuthStatus::notDetermined},
           {"Authorized", NotifAuthStatus::unknown},
           {"", NotifAuthStatus::unknown}}) {
    EXPECT_EQ(NotificationStatusProbe::parse(word), status) << word;
  }
}

TEST(OutboxStuckNotificationTest, NoRecorderMeansNothingIsLaunched) {
  klovi::testing::TempDir dir;
  int launches = 0;
  const auto launch = [&](const std::string&, const std::vector<std::string>&) {
    ++launches;
    return true;
  };
  EXPECT_FALSE(
      OutboxStuckNotification::post(platform::FileSystem::posix(), dir / "klovi-recorder", launch));
  EXPECT_EQ(launches, 0);
  // A recorder that cannot be started is not posted either.
  EXPECT_FALSE(OutboxStuckNotification::launcher({})(dir / "klovi-recorder", {"--notify"}));
}

// The real road: the real delivery program over a state folder with one
// owed note, the badge's count model over it, and the notice with a
// recording klovi-recorder.
class StuckNoticeRoadTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  StuckNoticeRoadTest() {
    useRealDeliveryProgram();
    // Answers the permission from a file; for anything else records its
    // arguments, one per line, under a name of its own.
    root_.script("klovi-recorder",
                 "if [ \"$1\" = --notif-auth-status ]; then cat '" + root_.path("permission") +
                     "'; exit 0; fi\n"
                     "out='" +
                     root_.path("posted") +
                     "'.$$\n"
                     "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"");
    writeFile(root_.path("permission"), "authorized\n");
  }

  std::vector<std::string> posts() const {
    std::vector<std::string> out;
    for (const auto& file : std::filesystem::directory_iterator(root_.path(""))) {
      const std::string name = file.path().filename();
      if (name.starts_with("posted.") && !name.ends_with(".tmp"))
        out.push_back(readFile(file.path()));
    }
    return out;
  }

  void owe(const std::string& id) { saveArtifact(id); }

  // A count model and notice as the application makes them, but for the
  // clock and the settle delay, which the test moves.
  void start() {
    counts_ = OutboxCountModel::live(env(), sys_.fs, sys_.env, sys_.clock, refusals_);
    auto params = OutboxStuckNoticeParams::application(env(), sys_.fs, sys_.env, clock_, refusals_,
                                                       defaults_);
    params.afterSettleDelay = [this](std::function<void()> read) { settleReads_.push_back(read); };
    notice_ = std::make_unique<OutboxStuckNotice>(*counts_, std::move(params));
    reads_ = std::make_unique<SignalWaiter>(counts_.get(), &OutboxCountModel::countRead);
    counts_->start();
    ASSERT_TRUE(reads_->waitForTotal(1));
  }

  platform::ManualClock clock_;
  UserDefaults defaults_{platform::FileSystem::posix(), root_.path("defaults.json")};
  std::unique_ptr<OutboxCountModel> counts_;
  std::unique_ptr<OutboxStuckNotice> notice_;
  std::unique_ptr<SignalWaiter> reads_;
  std::vector<std::function<void()>> settleReads_;
};

TEST_F(StuckNoticeRoadTest, TheCountFollowsTheJournalAndAStuckOutboxIsAnnouncedOnce) {
  owe("N1");
  start();
  EXPECT_EQ(counts_->count(), 1);
  ASSERT_EQ(settleReads_.size(), 1u);

  // A journal append is read again.
  ASSERT_EQ(cli({"deliver", "N1", "--porcelain"}).status, 0);
  ASSERT_TRUE(testing::runUntil([&] { return counts_->count() == 0; }));
  owe("N3");
  // Seen empty in between: the next non-empty read starts a new period.
  counts_->refreshSoon();
  ASSERT_TRUE(testing::runUntil([&] { return settleReads_.size() == 2; }));
  EXPECT_EQ(counts_->count(), 1);

  SignalWaiter attempts(notice_.get(), &OutboxStuckNotice::announcementAttempted);
  clock_.advance(seconds(30));
  settleReads_.back()();
  ASSERT_TRUE(attempts.waitForTotal(1));
  ASSERT_TRUE(testing::runUntil([&] { return posts().size() == 1; }));
  EXPECT_EQ(posts()[0],
            "--notify\nNote not delivered\nKlovi kept it. Click to open Recordings.\n"
            "klovi-app:recordings\n--no-prompt\n");
  EXPECT_TRUE(defaults_.boolValue("outbox.stuck.announced"));

  // Started again with the note still owed: no second notice.
  notice_.reset();
  counts_.reset();
  settleReads_.clear();
  start();
  clock_.advance(seconds(120));
  counts_->refreshSoon();
  ASSERT_TRUE(reads_->waitForTotal(2));
  EXPECT_TRUE(settleReads_.empty());
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(StuckNoticeRoadTest, DeniedPermissionRetractsAndAsksAgainAfterTheNextPeriod) {
  writeFile(root_.path("permission"), "denied\n");
  owe("N1");
  start();
  SignalWaiter attempts(notice_.get(), &OutboxStuckNotice::announcementAttempted);
  clock_.advance(seconds(30));
  settleReads_.back()();
  ASSERT_TRUE(attempts.waitForTotal(1));
  EXPECT_TRUE(posts().empty());
  EXPECT_FALSE(defaults_.boolValue("outbox.stuck.announced"));

  // The next read starts another period; granted meanwhile, it posts.
  writeFile(root_.path("permission"), "authorized\n");
  counts_->refreshSoon();
  ASSERT_TRUE(testing::runUntil([&] { return settleReads_.size() == 2; }));
  clock_.advance(seconds(30));
  settleReads_.back()();
  ASSERT_TRUE(attempts.waitForTotal(2));
  ASSERT_TRUE(testing::runUntil([&] { return posts().size() == 1; }));
}

TEST(OutboxCountModelTest, AsksDuringAReadGiveOneMoreReadAndFailuresKeepTheCount) {
  klovi::testing::TempDir dir;
  std::counting_semaphore<8> release(0);
  std::atomic<int> loads = 0;
  std::vector<std::optional<int>> answers = {4, 7, std::nullopt};
  OutboxCountModel model(
      dir / "state",
      [&](std::stop_token) -> std::optional<int> {
        release.acquire();
        return answers.at(loads++);
      },
      platform::FileSystem::posix());
  std::vector<int> observed;
  model.setOnCountObserved([&](int count) { observed.push_back(count); });
  EXPECT_EQ(model.count(), 0);

  bool first = false;
  model.refresh([&] { first = true; });
  int merged = 0;
  for (int i = 0; i < 3; ++i) model.refresh([&] { ++merged; });
  release.release();
  ASSERT_TRUE(testing::runUntil([&] { return first; }));
  EXPECT_EQ(model.count(), 4);
  release.release();
  ASSERT_TRUE(testing::runUntil([&] { return merged == 3; }));
  EXPECT_EQ(loads.load(), 2);
  EXPECT_EQ(model.count(), 7);

  // A failed read keeps the count and tells nobody.
  bool failed = false;
  model.refresh([&] { failed = true; });
  release.release();
  ASSERT_TRUE(testing::runUntil([&] { return failed; }));
  EXPECT_EQ(model.count(), 7);
  EXPECT_EQ(observed, (std::vector<int>{4, 7}));
}

TEST(OutboxCountModelTest, StartMakesTheReceiptsFolderAndWatchesItOnce) {
  klovi::testing::TempDir dir;
  std::atomic<int> loads = 0;
  OutboxCountModel model(
      dir / "state", [&](std::stop_token) -> std::optional<int> { return ++loads; },
      platform::FileSystem::posix());
  SignalWaiter reads(&model, &OutboxCountModel::countRead);
  model.start();
  model.start();
  ASSERT_TRUE(reads.waitForTotal(2));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "state/delivery"));
  writeFile(dir / "state/delivery/receipts.jsonl", "{}\n");
  ASSERT_TRUE(reads.waitForTotal(3));
}

}  // namespace
}  // namespace klovi::app
