// The usage card ("Your Klovi") over a real usage ledger in a temporary
// state folder: how it writes its figures, what an empty or unreadable
// ledger shows, lines appended while it is shown (it follows the ledger's
// watcher, no user action), torn and foreign lines skipped, and a burst of
// appends during one computation collapsing into one more computation.
#include "klovi/gui/general/usage_stats_card.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "find_accessible.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::general {
namespace {

namespace fs = std::filesystem;
using klovi::app::FeatureUsageSummary;
using klovi::app::UsageStats;

// Thursday 2026-01-01 12:00:00 UTC.
constexpr double kNow = 1767268800;

// Builds one ledger line for a run and leaves off the newline, so that callers can end it
// themselves or cut it short to make a torn line. The doubled braces are fmt's escape for literal
// JSON braces.
std::string runLine(double ts, double seconds, long long words, const char* status = "ok") {
  return fmt::format(
      R"({{"ts":{},"dur_sec":{},"words":{},"words_me":0,"words_others":0,"talk_sec_me":0,)"
      R"("talk_sec_others":0,"segments":3,"has_speakers":false,"status":"{}","summary":"ok"}})",
      ts, seconds, words, status);
}

TEST(UsageStatsCardFormatTest, DurationsAndWordsAreWrittenShort) {
  // The boundary rows show that seconds are rounded first and minutes and hours are cut down
  // afterwards: 59.6 rounds to 60 and reads "1m", 3599.4 rounds to 3599 and reads "59m", and 5430
  // is 90 minutes and 30 seconds, whose rest is dropped. A negative length reads as zero.
  const struct {
    double seconds;
    const char* text;
  } durations[] = {{0, "0s"},         {59.4, "59s"},    {59.6, "1m"},
                   {60, "1m"},        {3599.4, "59m"},  {3599.6, "1h 0m"},
                   {3600.4, "1h 0m"}, {5430, "1h 30m"}, {-5, "0s"}};
  for (const auto& d : durations) EXPECT_EQ(UsageStatsCard::durationShort(d.seconds), d.text);
  // From 1000 on there is one decimal, until that decimal would round up to ten: 9949 still reads
  // "9.9k", while 9950 switches to the form without a decimal, "10k" rather than "10.0k".
  const struct {
    long long words;
    const char* text;
  } words[] = {{0, "0"},      {999, "999"},   {1000, "1.0k"},   {1250, "1.2k"}, {9949, "9.9k"},
               {9950, "10k"}, {12345, "12k"}, {123456, "124k"}, {800, "800"}};
  for (const auto& w : words) EXPECT_EQ(UsageStatsCard::wordsShort(w.words), w.text) << w.words;
  EXPECT_EQ(UsageStatsCard::talkRatioLine(0.666), "You spoke 67% of the time");
  // 0.005 is exactly half a percent and must go up to 1; rounding half to even would give 0.
  EXPECT_EQ(UsageStatsCard::talkRatioLine(0.005), "You spoke 1% of the time");
}

TEST(UsageStatsCardFormatTest, RhythmLinesEachOnlyUnderTheirCondition) {
  const auto utc = platform::TimeZone::utc();
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  UsageStats s;
  // Default stats carry no figure worth a line, so the list is empty rather than full of zeros.
  EXPECT_TRUE(UsageStatsCard::rhythmLines(s, kNow, utc, english).empty());
  s.avgSeconds = 1500;
  s.longestSeconds = 4000;
  // Weekdays count from 1 for Sunday, so 3 is Tuesday; the case below checks 1.
  s.busiestWeekday = 3;
  s.currentStreak = 3;
  s.bestStreak = 7;
  // This date falls in the year before kNow, so the line must carry the year; the January date
  // further down shares the year of kNow and goes without it.
  s.since = 1765000000;  // 2025-12-06
  EXPECT_EQ(UsageStatsCard::rhythmLines(s, kNow, utc, english),
            (std::vector<std::string>{"Avg session 25m \u00b7 Longest 1h 6m", "Busiest on Tuesdays",
                                      "3-day streak (best 7)", "Capturing since Dec 6, 2025"}));
  // A zero average drops the whole first line, the longest session with it, although
  // longestSeconds is still 4000 here.
  s.avgSeconds = 0;
  s.busiestWeekday = 1;
  // The best streak is written only when it differs from the current one: 3 against 7 gave "(best
  // 7)", 3 against 3 gives nothing.
  s.bestStreak = 3;
  s.since = 1767400000;  // 2026-01-03
  EXPECT_EQ(
      UsageStatsCard::rhythmLines(s, kNow, utc, english),
      (std::vector<std::string>{"Busiest on Sundays", "3-day streak", "Capturing since Jan 3"}));
  // Without a current streak the line goes away, even though bestStreak is still 3.
  s.currentStreak = 0;
  s.busiestWeekday = 8;
  EXPECT_EQ(UsageStatsCard::rhythmLines(s, kNow, utc, english),
            (std::vector<std::string>{"Busiest on s", "Capturing since Jan 3"}));
}

TEST(UsageStatsCardFormatTest, UsageLinesNameTheFeaturesAndTheNamedDestinations) {
  using Edit = std::function<void(FeatureUsageSummary&)>;
  // Each row edits a fresh summary, so a row names only the fields it needs and nothing carries
  // over from the row before.
  const struct {
    const char* name;
    Edit edit;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", [](auto&) {}, {}},
      {"one meeting",
       [](auto& u) {
         u.meetings = 1;
         u.meetingsOk = 1;
       },
       {"1 meeting (1 ok)"}},
      {"all of it",
       [](auto& u) {
         u.meetings = 4;
         u.meetingsOk = 3;
         u.quickNotes = 1;
         u.imports = 2;
         u.retries = 1;
       },
       {"4 meetings (3 ok) \u00b7 1 quick note \u00b7 2 imports \u00b7 1 retry"}},
      {"imports and retries",
       [](auto& u) {
         u.imports = 3;
         u.retries = 2;
       },
       {"3 imports \u00b7 2 retries"}},
      {"structured",
       [](auto& u) {
         u.structuredOk = 2;
         u.structuredTotal = 5;
       },
       {"Structured notes landed on 2 of 5 runs"}},
      {"two Obsidian",
       [](auto& u) {
         // One kind used by two destinations gives the plural heading but a single name: the
         // heading follows the count, the list follows the distinct kinds.
         u.destinationKinds = {{"obsidian", 2}};
       },
       {"Destinations: Obsidian"}},
      {"Notion and Apple Notes",
       [](auto& u) {
         // The names come out as Apple Notes, then Notion, whatever the order in which the kinds
         // are written here.
         u.destinationKinds = {{"notion", 1}, {"apple_notes", 1}};
       },
       {"Destinations: Apple Notes, Notion"}},
      {"one named",
       [](auto& u) {
         u.destinationKinds = {{"markdown_folder", 1}};
       },
       {"Destination: Markdown folder"}},
      {"unnamed kinds only",
       [](auto& u) {
         // A kind without a display name is left out, and when no name remains the whole line
         // goes, heading included.
         u.destinationKinds = {{"fake", 2}};
       },
       {}},
      {"setup", [](auto& u) { u.onboardingCompleted = true; }, {"Setup complete"}},
  };
  for (const auto& c : cases) {
    FeatureUsageSummary usage;
    c.edit(usage);
    EXPECT_EQ(UsageStatsCard::usageLines(usage), c.lines) << c.name;
  }
}

// Holds the first read of usage.jsonl made off the main thread after
// hold() until release(); every other read goes straight through.
class HeldLedger : public platform::FileSystemWrapper {
 public:
  explicit HeldLedger(platform::FileSystem& target) : FileSystemWrapper(target) {}
  [[nodiscard]] std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    // The main thread must never be held: it is the one that calls release(), so blocking it here
    // would hang the test.
    if (path.ends_with("/usage.jsonl") && std::this_thread::get_id() != main_) {
      std::unique_lock lock(mu_);
      if (armed_) {
        // Disarming before the wait limits the hold to one read; a second reader arriving
        // meanwhile finds armed_ false and passes.
        armed_ = false;
        holding_ = true;
        cv_.notify_all();
        // The wait gives up the mutex, which is what lets awaitHeld() and release() take it while
        // the reader is parked.
        cv_.wait(lock, [&] { return !holding_; });
      }
    }
    // The real open happens after the hold has ended and the lock is gone, so a held reader sees
    // whatever was appended to the file while it waited.
    return FileSystemWrapper::open(path, options);
  }
  // Call this before the computation starts, or its read may already have gone through.
  void hold() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  // Blocks the calling thread without turning the event loop, so the read must already be on its
  // way to another thread; without one this waits forever.
  void awaitHeld() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    // Clearing armed_ as well lets release() cancel a hold that has not caught a read yet. It does
    // no harm when nothing is held.
    armed_ = false;
    holding_ = false;
    cv_.notify_all();
  }

 private:
  // Taken at construction, so the object must be made on the thread that is to pass unheld.
  const std::thread::id main_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool holding_ = false;
};

class UsageStatsCardTest : public ::testing::Test {
 protected:
  UsageStatsCardTest() {
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "home/.config/klovi");
  }
  // The body runs before any member is destroyed, so a reader still parked after a failed
  // assertion is woken before the mutex and condition variable go away.
  ~UsageStatsCardTest() override { files_.release(); }

  // A card over the state folder, shown; spy_ hears its every publish.
  UsageStatsCard* show(bool setupDone = false) {
    if (setupDone) {
      EXPECT_TRUE(defaults_.set("wizard.completed", json::JSONValue::boolean(true)));
    }
    // The window owns the card and deletes it with itself, unless a test deletes it earlier.
    auto* card = new UsageStatsCard(
        UsageStatsModel::Parts{
            .env = klovi::app::AppEnvironment{dir_ / "repo", dir_ / "state", dir_ / "home"},
            .fs = files_,
            .system = system_,
            .refusals = refusals_,
            .clock = clock_,
            .zone = platform::TimeZone::utc(),
            .defaults = &defaults_},
        &window_);
    // Fixes the locale so that the expected texts do not depend on the machine running the test.
    card->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // Attached before the card is shown so that the first publish is counted too; each call starts
    // a new spy at zero.
    spy_ = std::make_unique<QSignalSpy>(&card->model(), &UsageStatsModel::changed);
    window_.resize(720, 420);
    card->setGeometry(10, 10, 700, 400);
    card->show();
    gui::testing::showAndExpose(&window_);
    return card;
  }
  // The count is the total since show(), not the number of further publishes.
  bool published(int count) {
    return QTest::qWaitFor([&] { return spy_->count() >= count; });
  }
  void append(const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes have been handed
    // to the file before the caller goes on to wait.
    std::ofstream(dir_ / "state/usage.jsonl", std::ios::app) << bytes;
  }
  static void grab(QWidget* card, const char* name) {
    // Delivers pending layout and update events first, so that the picture shows the current
    // texts.
    QCoreApplication::sendPostedEvents();
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(card->grab().save(dir + "/" + name));
  }

  // Declared first because defaults_ builds its path from it, and so destroyed last.
  klovi::testing::TempDir dir_;
  HeldLedger files_{platform::FileSystem::posix()};
  platform::FixedEnvironment system_{{}};
  library::RefusalLog refusals_{[](std::string_view) {}};
  platform::ManualClock clock_{
      std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<long long>(kNow)))};
  klovi::app::UserDefaults defaults_{platform::FileSystem::posix(),
                                     dir_ / "home/.config/klovi/user-defaults.json"};
  // Declared after the file system, clock and defaults that the card's model was given, so the
  // window and its cards are destroyed before them.
  QWidget window_;
  std::unique_ptr<QSignalSpy> spy_;
};

// No notes: the one line, whatever else is in use, for a ledger that is
// missing, empty, a folder, or holds only torn, foreign and failed lines.
TEST_F(UsageStatsCardTest, WithoutNotesOnlyTheEmptyLineShows) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } ledgers[] = {
      {"missing", [](const std::string&) {}},
      {"empty", [](const std::string& p) { klovi::testing::writeFile(p, ""); }},
      {"a folder", [](const std::string& p) { fs::create_directories(p); }},
      {"torn, foreign and failed lines",
       [](const std::string& p) {
         // Three ways not to be a note: lines that are no run record, a complete run whose status
         // is "failed", and a good run cut after 50 characters with no newline.
         klovi::testing::writeFile(
             p, "not json at all\n[1,2,3]\n{\"event\":\"delivery\",\"status\":\"ok\"}\n" +
                    runLine(kNow - 60, 30, 5, "failed") + "\n" +
                    runLine(kNow - 30, 45, 800).substr(0, 50));
       }},
  };
  for (const auto& ledger : ledgers) {
    SCOPED_TRACE(ledger.name);
    // The rounds share one state folder, and one of them leaves a folder at this path.
    fs::remove_all(dir_ / "state/usage.jsonl");
    ledger.make(dir_ / "state/usage.jsonl");
    // The finished setup is a usage fact that would have a line of its own, so this also proves
    // that such lines stay away while there are no notes.
    UsageStatsCard* card = show(true);
    ASSERT_TRUE(published(1));
    EXPECT_EQ(card->model().featureUsage().onboardingCompleted, true);
    EXPECT_EQ(card->shownTexts(), QStringList{QString::fromUtf8(UsageStatsCard::kEmpty)});
    if (std::string(ledger.name) == "missing") grab(card, "usage_empty.png");
    // The window lives through all rounds, so the card is removed here to leave the next one alone
    // in it.
    delete card;
  }
}

// Shown, the card follows the ledger: a line appended (its watcher's
// change, no user action) updates the figures; a torn fragment and a
// foreign line change nothing; the line completed counts.
TEST_F(UsageStatsCardTest, AppendedLinesUpdateTheShownCardAndTornOrForeignOnesAreSkipped) {
  klovi::testing::writeFile(dir_ / "state/usage.jsonl", "");
  UsageStatsCard* card = show();
  ASSERT_TRUE(published(1));
  QSignalSpy& spy = *spy_;
  ASSERT_NE(card->model().watcher(), nullptr);
  QSignalSpy watched(card->model().watcher(), &klovi::app::LedgerWatcher::changed);

  append(runLine(kNow - 3600, 45, 800) + "\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->model().stats().noteCount == 1; }));
  EXPECT_GE(watched.count(), 1);
  EXPECT_EQ(card->shownTexts().mid(0, 3),
            (QStringList{"1 notes, 1 this week", "45s captured", "800 words"}));
  // The run lines carry no speakers and no talk time, so there is no ratio to state.
  EXPECT_FALSE(card->shownTexts().join('|').contains("You spoke"));

  const std::string second = runLine(kNow - 1800, 3600.4, 12345);
  const int before = spy.count();
  append("{\"kind\":\"someone else's\"}\n" + second.substr(0, 40));
  // Waits for a publish newer than the append and for the model to be idle; otherwise the count of
  // 1 below could be read from the old figures.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return spy.count() > before && !card->model().reloadInFlight(); }));
  EXPECT_EQ(card->model().stats().noteCount, 1);
  // The remaining characters join the 40 already in the file into one whole line, which now
  // counts.
  append(second.substr(40) + "\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->model().stats().noteCount == 2; }));
  // The totals are summed before they are shortened: 45 + 3600.4 seconds read "1h 0m", and 800 +
  // 12345 = 13145 words read "13k".
  EXPECT_EQ(card->shownTexts().mid(0, 3),
            (QStringList{"2 notes, 2 this week", "1h 0m captured", "13k words"}));
  grab(card, "usage_card.png");
}

// Hidden, the card keeps its figures and watches nothing; shown again it
// computes afresh and watches again, one watcher however often it shows.
TEST_F(UsageStatsCardTest, HidingDropsTheWatcherAndShowingAgainComputesAfresh) {
  klovi::testing::writeFile(dir_ / "state/usage.jsonl", runLine(kNow - 60, 60, 10) + "\n");
  UsageStatsCard* card = show();
  ASSERT_TRUE(published(1));
  card->hide();
  EXPECT_EQ(card->model().watcher(), nullptr);
  append(runLine(kNow - 30, 60, 10) + "\n");
  EXPECT_EQ(card->model().stats().noteCount, 1);
  card->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->model().stats().noteCount == 2; }));
  klovi::app::LedgerWatcher* watcher = card->model().watcher();
  ASSERT_NE(watcher, nullptr);
  // Starting a model that is already started must keep the watcher it has.
  card->model().start();
  EXPECT_EQ(card->model().watcher(), watcher);
}

// Appends while a computation runs start no second one beside it; the
// one computation after it reads them all.
TEST_F(UsageStatsCardTest, ABurstDuringAComputationCollapsesIntoOneMore) {
  klovi::testing::writeFile(dir_ / "state/usage.jsonl", runLine(kNow - 60, 60, 10) + "\n");
  files_.hold();
  UsageStatsCard* card = show();
  QSignalSpy& spy = *spy_;
  // From here the first computation is known to be parked at its read, so the appends below fall
  // inside it.
  files_.awaitHeld();
  ASSERT_NE(card->model().watcher(), nullptr);
  QSignalSpy watched(card->model().watcher(), &klovi::app::LedgerWatcher::changed);
  for (int i = 0; i < 3; ++i) {
    const int seen = watched.count();
    append(runLine(kNow - 50 + i, 60, 10) + "\n");
    // Waiting for each notice before the next append makes three separate requests reach the
    // model, instead of one merged by the watcher.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.count() > seen; }));
  }
  EXPECT_TRUE(card->model().reloadInFlight());
  EXPECT_EQ(spy.count(), 0);
  files_.release();
  // One publish comes from the held computation and one from the single computation that stands
  // for all three notices.
  ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2 && !card->model().reloadInFlight(); }));
  EXPECT_EQ(card->model().stats().noteCount, 4);
  // Nothing more was asked for, so nothing more comes.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(spy.count(), 2);
  EXPECT_FALSE(card->model().reloadInFlight());
}

}  // namespace
}  // namespace klovi::gui::general
