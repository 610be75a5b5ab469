// The inbox over a real store under a temporary home: notes listed under
// their day, deleted one bullet at a time beside hand-written lines,
// promoted through a scripted deliverer, and operations on one capture
// kept apart within the process and against a second process.
#include "klovi/voice/quick_notes/quick_notes_inbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"
#include "store_folder_steps.h"

namespace klovi::voice {
namespace {

using Kind = QuickNotesInboxError::Kind;

// Binary mode keeps each byte as stored, which the comparisons of whole month files and the byte
// offsets below rely on. A file that cannot be opened reads as an empty string, not as an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 2026-12-16 at hh:mm UTC.
platform::Instant dec16(int hour, int minute) {
  // 1797379200 is midnight UTC on 2026-12-16, so dec16(9, 5) adds 32400 + 300 and gives
  // 1797411900, which is 09:05 that day.
  return platform::Instant(std::chrono::seconds(1797379200 + hour * 3600 + minute * 60));
}

// Plays the deliverer: records the promote event as the real one does, and
// can hold the promotion until released.
class ScriptedPromoter final : public QuickNotePromoter {
 public:
  explicit ScriptedPromoter(const QuickNoteStore& store) : store_(store) {}

  // Notes the call, waits while a hold is set, then runs the hook, then fails or records the
  // event. The event is what makes a capture count as promoted afterwards, so a scripted failure
  // returns before it is written.
  std::expected<QuickNotePromotion, QuickNotePromoteFailure> promote(const std::string& captureID,
                                                                     const std::string& text,
                                                                     QuickNoteMode mode) override {
    {
      std::unique_lock lock(mu_);
      // The call is listed before the wait, so a held promotion already counts and a rival that
      // got through to the promoter would show up as a second entry.
      calls_.push_back({captureID, text, mode});
      entered_ = true;
      cv_.notify_all();
      // Waiting gives up mu_, which lets release() take it. One condition variable serves both
      // entered_ and hold_, hence the predicates and notify_all.
      cv_.wait(lock, [&] { return !hold_; });
    }
    // The lock ended with the block above, so a hook that blocks for long does not keep mu_ from
    // other threads.
    if (onPromote) onPromote();
    if (failure) return std::unexpected(*failure);
    // The event has an id of its own, such as "P-A" for capture "A". The capture it belongs to is
    // named separately, in the seventh field.
    QuickNoteIndexEvent event{"P-" + captureID,
                              "2026-12-16T15:00:00Z",
                              "promote",
                              std::string(rawValue(mode)),
                              "Daily/2026-12-16.md",
                              std::nullopt,
                              captureID,
                              std::nullopt,
                              "obsidian"};
    if (!store_.recordEvent(event)) return std::unexpected(QuickNotePromoteFailure{});
    return QuickNotePromotion{"Daily/2026-12-16.md", false, false, std::nullopt};
  }

  // Has to be called before the promotion starts. One that has already passed its wait is no
  // longer stopped.
  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // Returns once a promotion has entered, which means the inbox has already made its claim on the
  // capture. entered_ is never set back, so after the first promotion this returns at once.
  void waitUntilEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }

  struct Call {
    std::string captureID;
    std::string text;
    QuickNoteMode mode;
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Tests read this without taking mu_, so they do so only when no promotion is running, for
  // instance after the future of a held one has been collected.
  std::vector<Call> calls_;
  std::optional<QuickNotePromoteFailure> failure;
  std::function<void()> onPromote;

 private:
  // Only a reference: the store has to outlive the promoter. Harness sees to that by declaring
  // store first.
  const QuickNoteStore& store_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool entered_ = false;
};

// Joins one store, its scripted promoter and the settings. The inboxes made from it hold pointers
// to these members and to the Harness itself, so it has to stay in place and outlive them.
struct Harness {
  Harness(const std::string& root, platform::FileSystem& fs,
          StoreFolder::Opener folders = StoreFolder::open)
      : store(root, platform::TimeZone::utc(), fs, platform::Random::secure(), std::move(folders)),
        promoter(store) {}
  QuickNotesInbox inbox(platform::FileSystem& fs) {
    return QuickNotesInbox({.store = &store,
                            .promoter = &promoter,
                            .fs = &fs,
                            .setting = [this](std::string_view key) -> std::optional<std::string> {
                              // Looked up at each request, so a test can change settings after the
                              // inbox is built and the inbox sees the new value. A missing key
                              // gives nullopt, which is distinct from a key set to "".
                              auto it = settings.find(std::string(key));
                              if (it == settings.end()) return std::nullopt;
                              return it->second;
                            },
                            .now = [] { return dec16(16, 0); },
                            .newID = [] { return std::string("DELETE-1"); }});
  }
  QuickNoteStore store;
  ScriptedPromoter promoter;
  std::map<std::string, std::string> settings;
};

// The members are built in the order they are declared, not as the constructor lists them: the
// temporary home gives the root, the harness opens its store there on the fault-injecting file
// system, and the inbox points into the harness. Reordering the fields would use some of them
// before they exist.
class QuickNotesInboxTest : public ::testing::Test {
 protected:
  QuickNotesInboxTest()
      : faults_(platform::FileSystem::posix()),
        root_(home_ / ".local/share/klovi/quicknotes"),
        harness_(root_, faults_),
        inbox_(harness_.inbox(faults_)) {}

  // A note as the deliverer keeps one: its bullet and its capture event.
  std::string keep(const std::string& id, const std::string& text, platform::Instant at) {
    const auto path = harness_.store.append(text, at);
    EXPECT_TRUE(path);
    QuickNoteIndexEvent event{id,
                              "",
                              "capture",
                              "app",
                              path->monthFile,
                              static_cast<std::int64_t>(text.size()),
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
    // Turns the instant back into a time of day for the event, so that it agrees with the bullet.
    // For 09:05 the difference is 32700 seconds: 32700 / 3600 is 9, and 545 minutes modulo 60 is
    // 5. This holds only for instants within 2026-12-16.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() -
        1797379200;
    event.ts = fmt::format("2026-12-16T{:02d}:{:02d}:00Z", seconds / 3600, (seconds / 60) % 60);
    EXPECT_TRUE(harness_.store.recordEvent(event));
    return path->monthFile;
  }
  // Loads the inbox anew at each call, so the text and the promoted flag show what is on disk now.
  // A missing row fails the test but still returns an empty item, and the test runs on.
  QuickNoteListItem row(const std::string& id) {
    for (const auto& section : inbox_.load()) {
      for (const auto& item : section.items) {
        if (item.id == id) return item;
      }
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  std::size_t indexLines() {
    const std::string text = readAll(inbox_.indexPath());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  klovi::testing::TempDir home_;
  platform::FaultInjectingFileSystem faults_;
  std::string root_;
  Harness harness_;
  QuickNotesInbox inbox_;
};

TEST_F(QuickNotesInboxTest, ANoteIsListedUnderItsDayDeletedAloneAndPromoted) {
  const std::string month = keep("A", "first", dec16(9, 5));
  keep("B", "second", dec16(14, 30));
  { std::ofstream(month, std::ios::app) << "  my own line, kept \t\n"; }
  keep("C", "third", dec16(15, 0));
  EXPECT_EQ(inbox_.indexPath(), root_ + "/quicknotes-index.jsonl");
  EXPECT_TRUE(inbox_.isRevealableMonthFile(month));
  EXPECT_FALSE(inbox_.isRevealableMonthFile(root_ + "/2026-11.md"));
  EXPECT_TRUE(QuickNotesInbox::isMonthFileName("2026-12.md"));
  EXPECT_EQ(QuickNotesInbox::readMonthFileHardened(month, root_), readAll(month));

  const auto sections = inbox_.load();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].id, "2026-12-16");
  ASSERT_EQ(sections[0].items.size(), 3u);
  EXPECT_EQ(sections[0].items[0].text, "third");
  EXPECT_EQ(sections[0].items[1].text, "second");
  EXPECT_EQ(sections[0].items[2].text, "first");

  const std::string before = readAll(month);
  ASSERT_TRUE(inbox_.remove(row("B")));
  // The expected file is the old one less a single bullet, so a change to any other byte fails the
  // comparison, including the spaces and tab around the hand-written line.
  std::string expected = before;
  expected.erase(expected.find("- 14:30 second\n"), std::string("- 14:30 second\n").size());
  EXPECT_EQ(readAll(month), expected);
  EXPECT_NE(readAll(month).find("\n  my own line, kept \t\n"), std::string::npos);
  const auto events = harness_.store.readIndex();
  // The id and the time come from the fixed newID and now of the harness, which is why the whole
  // event can be compared. The deleted capture is named in the same field a promotion uses.
  EXPECT_EQ(events.back(),
            (QuickNoteIndexEvent{"DELETE-1", "2026-12-16T16:00:00Z", "delete", "app", month,
                                 std::nullopt, "B", std::nullopt, std::nullopt}));
  std::vector<std::string> left;
  // Held in a variable because the loop ranges over a member of one of its elements. Before C++23,
  // ranging over load().at(0).items directly would leave the loop with a destroyed vector.
  const auto reloaded = inbox_.load();
  for (const auto& item : reloaded.at(0).items) left.push_back(item.id.str());
  EXPECT_EQ(left, (std::vector<std::string>{"C", "A"}));

  EXPECT_FALSE(inbox_.isPromoted("A"));
  const auto promoted = inbox_.promote(row("A"));
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->target, "Daily/2026-12-16.md");
  EXPECT_EQ(harness_.promoter.calls_,
            (std::vector<ScriptedPromoter::Call>{{"A", "first", QuickNoteMode::daily}}));
  EXPECT_TRUE(inbox_.isPromoted("A"));
  EXPECT_TRUE(row("A").promoted);
  const auto again = inbox_.promote(row("A"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::alreadyPromoted);
  // The claim was let go: the row can still be deleted.
  EXPECT_TRUE(inbox_.remove(row("A")));
}

// A month file a person edited holds "\xff\xfe", a 20 MB line, and two
// notes of one minute and one length: every note the store saved shows its
// text, the file is named with where its bad byte is (its bytes stay), and
// every note in it can still be deleted.
TEST_F(QuickNotesInboxTest, EveryNoteShowsItsTextWhateverElseTheMonthFileHolds) {
  const std::string month = keep("A", "first", dec16(9, 5));
  // The size before the append is the offset at which the next byte lands, so it is where "\xff"
  // will stand and what the notice should report.
  const std::uint64_t badAt = readAll(month).size();
  { std::ofstream(month, std::ios::app | std::ios::binary) << "\xff\xfe typed by hand\n"; }
  keep("B", "alpha", dec16(10, 0));
  keep("C", "bravo", dec16(10, 0));
  {
    std::ofstream(month, std::ios::app | std::ios::binary)
        << std::string(20 * 1024 * 1024, 'w') << "\n";
  }
  keep("D", "after the long line", dec16(11, 0));

  const QuickNotesInbox::Loaded loaded = inbox_.loadWithNotices();
  std::vector<std::pair<std::string, std::optional<std::string>>> shown;
  for (const auto& section : loaded.sections) {
    for (const auto& item : section.items) {
      shown.emplace_back(item.id.str(), item.text ? std::optional(item.text->str()) : std::nullopt);
    }
  }
  // Newest first. "alpha" and "bravo" share both minute and length, so neither can tell them
  // apart; the one saved later comes first, each with its own text.
  EXPECT_EQ(shown,
            (std::vector<std::pair<std::string, std::optional<std::string>>>{
                {"D", "after the long line"}, {"C", "bravo"}, {"B", "alpha"}, {"A", "first"}}));
  EXPECT_EQ(loaded.notices, (std::vector<MonthFileNotice>{{month, badAt}}));
  // "Success" is the usual Linux text for error number zero. Finding it would mean the sentence
  // quotes a system error where none happened.
  EXPECT_EQ(loaded.notices.at(0).sentence().find("Success"), std::string::npos);
  EXPECT_EQ(inbox_.load(), loaded.sections);

  ASSERT_TRUE(inbox_.remove(row("D")));
  // The bullet of C has the same minute and the same length, so only the text separates the two.
  // The checks below want alpha gone and bravo still under its day heading.
  ASSERT_TRUE(inbox_.remove(row("B")));
  const std::string left = readAll(month);
  EXPECT_EQ(left.find("after the long line"), std::string::npos);
  EXPECT_EQ(left.find("- 10:00 alpha\n"), std::string::npos);
  EXPECT_NE(left.find("\xff\xfe typed by hand\n\n## 2026-12-16\n\n- 10:00 bravo\n"),
            std::string::npos);
  EXPECT_EQ(row("C").text, "bravo");
  EXPECT_EQ(row("A").text, "first");
}
TEST_F(QuickNotesInboxTest, ADeleteThatCannotFindOneBulletChangesNothing) {
  const std::string month = keep("A", "same", dec16(9, 5));
  { std::ofstream(month, std::ios::app) << "- 09:05 same\n"; }
  QuickNoteListItem twin = row("A");
  twin.text = "same";  // the pairing gives none for twins; the window still had it
  const std::string before = readAll(month);
  // A refused delete must leave both files alone, so the index is measured along with the month
  // file.
  const std::size_t lines = indexLines();
  const auto ambiguous = inbox_.remove(twin);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(), (QuickNotesInboxError{Kind::deleteTargetAmbiguous, month, {}, {}}));
  EXPECT_EQ(readAll(month), before);
  EXPECT_EQ(indexLines(), lines);

  QuickNoteListItem edited = twin;
  // Same length as "same" but matching no bullet. The error kind is the one given for two matches,
  // so it stands for any count other than one.
  edited.text = "sane";
  EXPECT_EQ(inbox_.remove(edited).error().kind, Kind::deleteTargetAmbiguous);
  QuickNoteListItem noText = twin;
  noText.text = std::nullopt;
  EXPECT_EQ(inbox_.remove(noText).error().kind, Kind::textUnavailable);
  noText.text = "";
  EXPECT_EQ(inbox_.promote(noText).error().kind, Kind::textUnavailable);
  EXPECT_EQ(harness_.promoter.calls_.size(), 0u);
}

TEST_F(QuickNotesInboxTest, AnUnrecordedDeleteSaysSoAndTheRowStaysWithoutText) {
  const std::string month = keep("A", "gone", dec16(9, 5));
  // Writes through the injected file system now fail as on a full disk. The bullet still goes from
  // the month file, and what fails is the delete event, so the error has to report a removal that
  // did take place.
  faults_.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  const auto removed = inbox_.remove(row("A"));
  faults_.clear();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), (QuickNotesInboxError{Kind::deleteEventNotRecorded, month, {}, {}}));
  EXPECT_EQ(readAll(month).find("gone"), std::string::npos);
  // With no delete event in the index the capture is still listed, but its bullet is gone, so
  // there is no text to pair with it.
  EXPECT_EQ(row("A").text, std::nullopt);
}

TEST_F(QuickNotesInboxTest, OneOperationPerCaptureAtATime) {
  keep("A", "held", dec16(9, 5));
  const QuickNoteListItem item = row("A");
  harness_.promoter.hold();
  // std::launch::async is needed: a deferred task would not start before get(), and the wait for
  // the promoter to be entered would never end.
  auto first = std::async(std::launch::async, [&] { return inbox_.promote(item); });
  harness_.promoter.waitUntilEntered();
  // A second inbox in the process shares the registry.
  QuickNotesInbox other = harness_.inbox(faults_);
  EXPECT_EQ(other.promote(item).error().kind, Kind::promoteAlreadyInFlight);
  EXPECT_EQ(inbox_.remove(item).error().kind, Kind::promoteAlreadyInFlight);
  QuickNoteListItem noText = item;
  noText.text = std::nullopt;
  // The text is checked before the claim, so a row without text gets this answer even while its
  // capture is being promoted.
  EXPECT_EQ(inbox_.promote(noText).error().kind, Kind::textUnavailable);
  harness_.promoter.release();
  ASSERT_TRUE(first.get());
  EXPECT_EQ(harness_.promoter.calls_.size(), 1u);

  // A delete in flight, held inside its removal, turns both away as a delete.
  keep("B", "deleting", dec16(10, 0));
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  // A second harness on the same root whose folder stops at the recheck step of a removal. The
  // promise can be set only once, so a second recheck through this harness would throw.
  Harness held(root_, faults_, steps::steppedFolders(nullptr, [&](steps::RemovalStep step) {
                 if (step != steps::RemovalStep::recheck) return;
                 entered.set_value();
                 released.wait();
               }));
  QuickNotesInbox deleter = held.inbox(faults_);
  const QuickNoteListItem b = row("B");
  auto deleting = std::async(std::launch::async, [&] { return deleter.remove(b); });
  // Without this wait the calls below could run before the delete has made its claim, and one of
  // them could take the capture instead.
  entered.get_future().wait();
  EXPECT_EQ(inbox_.promote(b).error().kind, Kind::deleteAlreadyInFlight);
  EXPECT_EQ(inbox_.remove(b).error().kind, Kind::deleteAlreadyInFlight);
  go.set_value();
  EXPECT_TRUE(deleting.get());
  EXPECT_EQ(harness_.promoter.calls_.size(), 1u);
}

TEST_F(QuickNotesInboxTest, PromotionAlwaysGoesToANote) {
  // The value is trimmed but its case matters: " weekly\t" is taken as weekly, while "Weekly"
  // falls back to daily like an unset, empty or unknown value. "app" falls back too, since it
  // names no note to promote into.
  const struct {
    std::optional<std::string> raw;
    QuickNoteMode mode;
  } cases[] = {
      {std::nullopt, QuickNoteMode::daily}, {"", QuickNoteMode::daily},
      {"app", QuickNoteMode::daily},        {"Weekly", QuickNoteMode::daily},
      {" weekly\t", QuickNoteMode::weekly}, {"note", QuickNoteMode::note},
      {"daily", QuickNoteMode::daily},
  };
  for (const auto& c : cases) {
    harness_.settings.clear();
    if (c.raw) harness_.settings["KLOVI_QUICKNOTE_MODE"] = *c.raw;
    EXPECT_EQ(inbox_.promoteMode(), c.mode) << c.raw.value_or("(unset)");
  }
  EXPECT_EQ(inbox_.vaultRoot(), std::nullopt);
  harness_.settings["KLOVI_NOTES_DIR"] = "/vault";
  EXPECT_EQ(inbox_.vaultRoot(), "/vault");
  ASSERT_TRUE(inbox_.ensureStorageDirectory());
  // The second call finds the directory already there and has to succeed as well.
  ASSERT_TRUE(inbox_.ensureStorageDirectory());
  struct stat st {};
  EXPECT_EQ(::stat(root_.c_str(), &st), 0);
}

TEST_F(QuickNotesInboxTest, TheDeliverersFailureComesBackAndFreesTheCapture) {
  keep("A", "fails", dec16(9, 5));
  harness_.promoter.failure = QuickNotePromoteFailure{QuickNotePromoteFailure::Kind::refused, "no"};
  const auto failed = inbox_.promote(row("A"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::promoteFailed);
  EXPECT_EQ(failed.error().promote, harness_.promoter.failure);
  harness_.promoter.failure.reset();
  // Succeeds only if the failed attempt gave up its claim and left no promote event behind;
  // otherwise the answer would be an in-flight or already-promoted error.
  EXPECT_TRUE(inbox_.promote(row("A")));
}

// A second process promotes capture `args[1]` of the store `args[0]` and
// holds the promotion until its standard input ends.
const bool kRoles = klovi::testing::addChildRoles({
    {"qninbox-promote-held",
     [](const std::vector<std::string>& args) {
       Harness harness(args.at(0), platform::FileSystem::posix());
       harness.promoter.onPromote = [] {
         std::fputs("holding\n", stdout);
         // Output to a pipe is buffered, so without the flush the parent would wait for "holding"
         // while this process waits for its input to end.
         std::fflush(stdout);
         char buffer[16];
         // fread returns 0 once the parent closes the pipe. Until then the hook does not return,
         // and the inbox keeps its claim on the capture.
         while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
         }
       };
       QuickNotesInbox inbox = harness.inbox(platform::FileSystem::posix());
       for (const auto& section : inbox.load()) {
         for (const auto& item : section.items) {
           // The exit code tells the parent what happened: 0 for a promotion, 2 for a refused one,
           // and 3 below when no row has the id.
           if (item.id == args.at(1)) return inbox.promote(item) ? 0 : 2;
         }
       }
       return 3;
     }},
});

TEST_F(QuickNotesInboxTest, TwoProcessesNeverPromoteOneCaptureAtOnce) {
  keep("A", "contested", dec16(9, 5));
  auto child = klovi::testing::ChildProcess::inRole("qninbox-promote-held", {root_, "A"});
  // The line arrives from within the child's promotion, so from here on the capture is claimed by
  // the other process.
  ASSERT_EQ(child.readLine(), "holding\n");
  const QuickNoteListItem item = row("A");
  EXPECT_EQ(inbox_.promote(item).error().kind, Kind::promoteAlreadyInFlight);
  EXPECT_EQ(inbox_.remove(item).error().kind, Kind::promoteAlreadyInFlight);
  EXPECT_TRUE(harness_.promoter.calls_.empty());
  // Must come before wait(): the child reads until its input ends and would otherwise never exit.
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  // The row was loaded before the child finished and still says it is not promoted. The answer
  // therefore has to come from the store's present state and not from the row.
  EXPECT_EQ(inbox_.promote(item).error().kind, Kind::alreadyPromoted);
  EXPECT_TRUE(harness_.promoter.calls_.empty());
  int promotes = 0;
  for (const auto& e : harness_.store.readIndex()) promotes += e.event == "promote";
  EXPECT_EQ(promotes, 1);
}

}  // namespace
}  // namespace klovi::voice
