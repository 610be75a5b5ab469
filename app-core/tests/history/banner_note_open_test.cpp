// A banner click's request link, the hold before the application is ready,
// and resolving a recording's note through a real history store whose
// ledger the test changes as the pipeline would.
#include "klovi/app/history/banner_note_open.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <mutex>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using Verdict = OpenNoteRequest::Verdict;
using Kind = Verdict::Kind;
using Outcome = BannerNoteOpen::Outcome;
using testing::runUntil;

// The tests follow a banner click from its link to its outcome. OpenNoteRequest checks the marker
// and sorts links, OpenNoteHold keeps a request until the application is ready, and BannerNoteOpen
// looks the recording up in a HistoryStore and emits what to show. The fixture's store reads a
// snapshot that land() replaces, so a test decides when a delivery appears. Waiting is measured on
// a manual clock that moves only when a test advances it.
constexpr std::string_view kMarker = "TRANSCRIPT_PENDING_1772870700_1234";

TEST(OpenNoteRequestTest, MarkersHaveExactlyTheirShape) {
  for (const std::string& good :
       {std::string(kMarker), std::string("TRANSCRIPT_PENDING_JOINED_1772870700_1234"),
        std::string("TRANSCRIPT_PENDING_123456789012_1234567890")}) {
    EXPECT_EQ(OpenNoteRequest::validMarker(good), good);
  }
  // The digit groups end at 12 and 10 digits, so 13 or 11 are refused, as are an empty group, a
  // third group, a sign, a letter and a trailing space.
  for (const char* bad :
       {"TRANSCRIPT_PENDING_1234567890123_1", "TRANSCRIPT_PENDING_1_12345678901",
        "TRANSCRIPT_PENDING_1_2_3", "TRANSCRIPT_PENDING__1", "TRANSCRIPT_PENDING_1a_2",
        "TRANSCRIPT_PENDING_1_2 ", "TRANSCRIPT_PENDING_+1_2", "x"}) {
    EXPECT_EQ(OpenNoteRequest::validMarker(bad), std::nullopt) << bad;
  }
}

TEST(OpenNoteRequestTest, RequestLinksAreClassifiedStrictly) {
  const std::string marker(kMarker);
  const std::string link = *OpenNoteRequest::url(marker);
  EXPECT_EQ(link, "klovi://open-note?marker=" + marker);
  EXPECT_EQ(OpenNoteRequest::url("nope"), std::nullopt);
  struct Case {
    std::string url;
    Verdict verdict;
  };
  const Verdict request{Kind::request, marker};
  const Verdict malformed{Kind::malformed, {}};
  const Verdict other{Kind::notARequest, {}};
  // Scheme and host ignore case and a lone slash after the host is accepted. A link to this host
  // with a further path, port, fragment, second parameter or bad marker is malformed, while
  // another host or scheme is not a request at all.
  for (const Case& c : std::vector<Case>{
           {link, request},
           {"klovi://OPEN-NOTE?marker=" + marker, request},
           {"KLOVI://open-note/?marker=" + marker, request},
           {"klovi://open-note/x?marker=" + marker, malformed},
           {link + "&b=1", malformed},
           {link + "#f", malformed},
           {"klovi://open-note?mark=" + marker, malformed},
           {"klovi://open-note?marker=TRANSCRIPT_PENDING_1", malformed},
           {"klovi://open-note:8080?marker=" + marker, malformed},
           {"klovi://open-tab?marker=" + marker, other},
           {"https://open-note?marker=" + marker, other},
       }) {
    EXPECT_EQ(OpenNoteRequest::classify(c.url), c.verdict) << c.url;
  }
}

TEST(OpenNoteHoldTest, OnlyTheNewestRequestBeforeReadinessIsOpened) {
  OpenNoteHold hold;
  const std::string first = "TRANSCRIPT_PENDING_1_1";
  const std::string second = "TRANSCRIPT_PENDING_2_2";
  EXPECT_EQ(hold.receive(first, false), std::nullopt);
  EXPECT_EQ(hold.receive(second, false), std::nullopt);
  // An invalid marker must not push out the valid one already held, so the next takeHeld() still
  // gives the second.
  EXPECT_EQ(hold.receive("garbage", false), std::nullopt);
  EXPECT_EQ(hold.takeHeld(), second);
  EXPECT_EQ(hold.takeHeld(), std::nullopt);
  EXPECT_EQ(hold.receive(first, false), std::nullopt);
  // Once ready, a request is returned at once and also drops the older held one; otherwise the
  // first note would open after the newer click.
  EXPECT_EQ(hold.receive(second, true), second);
  EXPECT_EQ(hold.takeHeld(), std::nullopt);
}

class BannerNoteOpenTest : public ::testing::Test {
 protected:
  BannerNoteOpenTest() {
    store_ = std::make_unique<HistoryStore>(
        [this] {
          // The snapshot is copied under the lock because the store is given a thread pool and may
          // read while the test thread is in land().
          std::lock_guard held(lock_);
          return snapshot_;
        },
        [] { return HistoryStore::KeptList{}; },
        [this](std::function<void()> onChange) {
          return HistoryStore::watchLedgers(dir_ / "state", platform::FileSystem::posix(),
                                            std::move(onChange));
        },
        registry_, std::chrono::hours(1), &pool_);
  }
  ~BannerNoteOpenTest() override {
    // The order matters: the store goes first, then its pool jobs are waited for, since the
    // callbacks use this fixture's members, and last the events still queued are delivered.
    store_.reset();
    pool_.waitForDone();
    testing::drainEvents();
  }

  // The pipeline's ledger line for the recording and, when given, its
  // delivery; the store sees it at its next read.
  void land(std::optional<library::DeliveryJoinStatus> status) {
    std::lock_guard held(lock_);
    library::RecordingRow row;
    row.id = std::string(kMarker);
    row.target = "/vault/Standup.md";
    // The snapshot is replaced rather than extended, so land(std::nullopt) also takes back an
    // earlier delivery.
    snapshot_.entries = {HistoryEntry(row)};
    snapshot_.deliveries.clear();
    if (status) {
      library::DeliveryJoin join;
      join.artifactId = std::string(kMarker);
      join.status = *status;
      snapshot_.deliveries.emplace(std::string(kMarker), join);
    }
  }
  // Opens found recordings as `link`, and records what was opened.
  BannerNoteOpen& opener(std::optional<std::string> link = "obsidian://open?path=/vault/S.md") {
    // A new opener destroys the previous one, but opened_ and outcomes_ keep growing across
    // openers within a test.
    opener_ = std::make_unique<BannerNoteOpen>(
        *store_, clock_,
        [this, link](const HistoryEntry& entry, const library::DeliveryJoin&,
                     std::function<void(std::optional<std::string>)> done) {
          opened_.push_back(entry.row.id);
          done(link);
        });
    QObject::connect(opener_.get(), &BannerNoteOpen::resolved,
                     [this](const Outcome& outcome) { outcomes_.push_back(outcome); });
    return *opener_;
  }
  // The number is the total since the test began, not the number of new outcomes.
  bool waitForOutcomes(std::size_t n) {
    return runUntil([&] { return outcomes_.size() >= n; });
  }
  void activate() {
    store_->activate();
    // Waiting for the first ledger keeps later dereferences of ledger() from meeting a null
    // pointer.
    ASSERT_TRUE(runUntil([&] { return store_->ledger() != nullptr; }));
  }

  klovi::testing::TempDir dir_;
  std::mutex lock_;
  HistoryLedgerSnapshot snapshot_;
  KeptQuickNoteAudio::Registry registry_;
  QThreadPool pool_;
  std::unique_ptr<HistoryStore> store_;
  platform::ManualClock clock_;
  std::unique_ptr<BannerNoteOpen> opener_;
  std::vector<std::string> opened_;
  std::vector<Outcome> outcomes_;
};

TEST_F(BannerNoteOpenTest, ADeliveredRecordingOpensAtOnceAndOneThatLandsLaterWhenItLands) {
  land(library::DeliveryJoinStatus::delivered);
  activate();
  BannerNoteOpen& open = opener();
  open.resolve(std::string(kMarker));
  ASSERT_TRUE(waitForOutcomes(1));
  EXPECT_EQ(outcomes_.back(), Outcome::open("obsidian://open?path=/vault/S.md"));

  // Clicked before the delivery: the note opens once the history shows it.
  land(std::nullopt);
  store_->refreshLedger();
  // The click must come after the store has dropped the old delivery, or it would be answered from
  // the previous ledger and prove nothing about waiting.
  ASSERT_TRUE(runUntil([&] { return store_->ledger()->deliveries.empty(); }));
  open.resolve(std::string(kMarker));
  // No refreshLedger() follows, so the landing has to be noticed without the test's help.
  land(library::DeliveryJoinStatus::delivered);
  ASSERT_TRUE(waitForOutcomes(2));
  EXPECT_EQ(outcomes_.back(), Outcome::open("obsidian://open?path=/vault/S.md"));
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(BannerNoteOpenTest, WithoutADeliveredNoteTheRecordingsTabIsShownAfterTheWait) {
  // A failed delivery is treated like a missing one: both wait out the limit, and the link
  // callback is not called.
  for (auto status : {std::optional<library::DeliveryJoinStatus>{},
                      std::optional(library::DeliveryJoinStatus::failed)}) {
    land(status);
    activate();
    BannerNoteOpen& open = opener();
    // outcomes_ still holds the first pass's outcome in the second, so progress is measured from
    // here.
    const std::size_t before = outcomes_.size();
    open.resolve(std::string(kMarker));
    testing::drainEvents();
    EXPECT_EQ(outcomes_.size(), before);  // still waiting
    clock_.advance(BannerNoteOpen::defaultWaitLimit);
    ASSERT_TRUE(waitForOutcomes(before + 1));
    EXPECT_EQ(outcomes_.back(), Outcome::recordings());
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(BannerNoteOpenTest, ANewerClickSupersedesAndNoLinkOrNoHistoryShowsRecordings) {
  land(std::nullopt);
  activate();
  BannerNoteOpen& open = opener(std::nullopt);
  open.resolve(std::string(kMarker));
  // The first click is still waiting and is settled as superseded. The new marker is not in the
  // ledger, so it ends as recordings once the clock reaches the limit.
  open.resolve("TRANSCRIPT_PENDING_9_9");
  ASSERT_TRUE(waitForOutcomes(1));
  EXPECT_EQ(outcomes_.front(), Outcome::superseded());
  clock_.advance(BannerNoteOpen::defaultWaitLimit);
  ASSERT_TRUE(waitForOutcomes(2));
  EXPECT_EQ(outcomes_.back(), Outcome::recordings());

  // Found, but no openable note.
  land(library::DeliveryJoinStatus::delivered);
  store_->refreshLedger();
  ASSERT_TRUE(runUntil([&] { return !store_->ledger()->deliveries.empty(); }));
  open.resolve(std::string(kMarker));
  ASSERT_TRUE(waitForOutcomes(3));
  EXPECT_EQ(outcomes_.back(), Outcome::recordings());
  // The link callback did run this once and answered with no link, which sets this case apart from
  // a recording that was not found.
  EXPECT_EQ(opened_.size(), 1u);

  // An invalid marker, or a history not running, is the Recordings tab.
  open.resolve("nope");
  store_->deactivate();
  open.resolve(std::string(kMarker));
  // The clock is not advanced here, so both answers must come without the wait. They are the
  // fourth and fifth outcomes, after superseded and two recordings.
  ASSERT_TRUE(waitForOutcomes(5));
  EXPECT_EQ(outcomes_[3], Outcome::recordings());
  EXPECT_EQ(outcomes_[4], Outcome::recordings());
}

}  // namespace
}  // namespace klovi::app
