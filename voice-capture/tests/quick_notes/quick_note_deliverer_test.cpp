// The deliverer over a real store under a temporary HOME: vault and folder
// notes through the real `klovi` program as a child process, every refusal
// of the file family falling back to the store, a store that cannot be
// written reaching the caller; Apple Notes and Notion through a scripted
// router (the sinks behind the real one are tested with the router).
#include "klovi/voice/quick_notes/quick_note_deliverer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>

#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/commonmark.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/vault_note_insertion.h"
#include "quick_note_delivery_fixture.h"

namespace klovi::voice {

// GoogleTest finds this through the namespace of QuickNoteOutcome, so it must stay outside the
// unnamed namespace below; inside it, failures would print raw bytes.
void PrintTo(const QuickNoteOutcome& o, std::ostream* os) {
  *os << "kind " << static_cast<int>(o.kind) << " place '" << o.place << "'";
  if (o.issue) {
    *os << " issue " << static_cast<int>(o.issue->kind) << " '" << o.issue->message << o.issue->raw
        << "'";
    if (o.issue->vaultError) {
      *os << " vault " << static_cast<int>(o.issue->vaultError->kind) << " '"
          << o.issue->vaultError->path << "' '" << o.issue->vaultError->detail << "'";
    }
  }
  if (o.notice) *os << " notice '" << o.notice->sentence() << "'";
}

namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;
using Issue = QuickNoteDeliveryIssue;
using Outcome = QuickNoteOutcome;
using VaultError = QuickNoteVaultError;
using Naming = app::QuickNoteSendNaming;
using Result = app::QuickNoteAppleNotesResult;

using testing::writeFile;

// A new month file up to the first note of 2027-01-03.
const std::string kMonthHead = "# Quick notes — 2027-01\n\n## 2027-01-03\n\n";

// 2027-01-03 08:05:00 UTC, a Sunday.
const auto kCaptured = platform::fromUnixSeconds(1798963500);
// 2027-01-04 17:30:00 UTC, the next day.
const auto kNextDay = platform::fromUnixSeconds(1799083800);

// Apple Notes and Notion as told: the kind, each send's answer, which
// chains may be retired; records what reached it.
class ScriptedRouting final : public app::QuickNoteAppleNotesRouting {
 public:
  app::QuickNoteDestinationKind destinationKind() const override { return kind; }
  Result deliver(std::string_view entry, app::QuickNoteInstant) const override {
    // The prefix tells which of the two send methods was called, so one list is enough to check
    // both the connector and the entry text.
    sent.push_back("notes:" + std::string(entry));
    return answer;
  }
  Result deliverToNotion(std::string_view entry, app::QuickNoteInstant) const override {
    sent.push_back("notion:" + std::string(entry));
    return answer;
  }
  bool supersede(std::string_view chain) const override {
    // Recorded before the answer, so a refused request shows up in the list too.
    retired.emplace_back(chain);
    // The chain named "stuck" stands for one that cannot be retired; any other name succeeds.
    return chain != "stuck";
  }
  std::optional<std::string> fileConnector() const override { return connector; }

  // With this default a test can set just the connector and stay on the vault and folder path.
  app::QuickNoteDestinationKind kind = app::QuickNoteDestinationKind::fileFamily;
  Result answer = Result::appended("Quick notes — 2027-01-03", "CHAIN-1");
  std::optional<std::string> connector;
  // The routing methods are const, so what they record has to be mutable.
  mutable std::vector<std::string> sent;
  mutable std::vector<std::string> retired;
};

// Deliveries are dated kCaptured while the deliverer's own clock stands at the next day, so a test
// can tell which of the two times was used. Event ids count up in ids_; a test that repeats a
// scenario removes the store and sets ids_ back to 0, so each round again starts at EV-1.
class QuickNoteDelivererTest : public testing::QuickNoteHomeTest {
 protected:
  // The settings file holds exactly `lines`.
  void settings(const std::string& lines) { writeFile(settings_, lines); }
  std::string vaultSetting() const { return "KLOVI_NOTES_DIR=\"" + vault_ + "\"\n"; }

  QuickNoteDeliveryInserter inserter(std::string cli = KLOVI_CLI_BINARY, double timeout = 30) {
    // The qualified name is needed because this overload hides the base class's function of the
    // same name.
    return QuickNoteHomeTest::inserter(inserterParams(std::move(cli), timeout));
  }
  // The deliverer keeps plain pointers to the inserter and the routing, so both must outlive it.
  QuickNoteDeliverer deliverer(NoteInserting& with, const ScriptedRouting* routing = nullptr) {
    QuickNoteDeliverer::Deps d = testing::deliveryDeps(store_, system_, refusals_, ids_);
    d.inserter = &with;
    d.routing = routing;
    d.configEnvPath = settings_;
    // Reads now_ at each call, so the clock follows the member instead of a copy taken here.
    d.now = [this] { return now_; };
    // Lines are collected and not failed at once, because some tests expect exactly one.
    d.log = [this](std::string_view line) { logged_.emplace_back(line); };
    return QuickNoteDeliverer(std::move(d));
  }
  std::expected<Outcome, QuickNoteStoreError> deliver(const std::string& text,
                                                      const ScriptedRouting* routing = nullptr) {
    QuickNoteDeliveryInserter real = inserter();
    // The deliverer is a temporary, and `real` lives until it has finished.
    return deliverer(real, routing).deliver(text, kCaptured);
  }
  std::string monthFile() const { return store_.rootDir() + "/2027-01.md"; }
  std::string inStore() const {
    // A missing file reads as empty, so a comparison fails with a plain difference instead of a
    // read error.
    return fs::exists(monthFile()) ? readFile(monthFile()) : std::string();
  }
  // The one "capture" event of a delivery.
  QuickNoteIndexEvent captureEvent() const {
    const auto events = store_.readIndex();
    // ASSERT cannot be used in a function that returns a value. The blank event returned below
    // makes the caller's comparison fail as well.
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? QuickNoteIndexEvent{} : events.front();
  }
  // The expected line for the first event after a reset: id EV-1, the capture time as timestamp,
  // and no chain id. A test that expects a chain adds it.
  QuickNoteIndexEvent capture(std::string mode, std::optional<std::string> target,
                              std::int64_t length) const {
    QuickNoteIndexEvent e;
    e.id = "EV-1";
    e.ts = "2027-01-03T08:05:00Z";
    e.event = "capture";
    e.mode = std::move(mode);
    e.target = std::move(target);
    e.text_length = length;
    return e;
  }

  QuickNoteStore store_{QuickNoteStore::defaultRootDir(home_), platform::TimeZone::utc(),
                        platform::FileSystem::posix(), random_};
  // Promotions use this time; deliveries pass their own.
  platform::Instant now_ = kNextDay;
  std::vector<std::string> logged_;
};

TEST_F(QuickNoteDelivererTest, AppModeLandsInTheStoreWithOneCaptureLine) {
  settings("KLOVI_QUICKNOTE_MODE=app\n");
  // Outer blanks go, and the line break with its indent becomes one space. "buy milk and eggs" is
  // 17 characters, the length the index records.
  EXPECT_EQ(deliver("  buy milk\n  and eggs  \n"), Outcome::savedToApp(monthFile()));
  EXPECT_EQ(inStore(), kMonthHead + "- 08:05 buy milk and eggs\n");
  EXPECT_EQ(captureEvent(), capture("app", monthFile(), 17));
  EXPECT_EQ(Outcome::savedToApp(monthFile()).placeName(), "Quick Notes");
  // A plain delivery has nothing to report in the log.
  EXPECT_TRUE(logged_.empty());
}

TEST_F(QuickNoteDelivererTest, BlankTextIsNothingHeardWithOneEmptyCaptureLine) {
  struct Row {
    std::string settings;
    std::string mode;
  };
  // The mode is recorded even when nothing was heard, and mode names are case-sensitive: "Daily"
  // is not "daily", so it counts as app.
  const Row rows[] = {
      {"", "app"},
      {"KLOVI_QUICKNOTE_MODE=daily\n" + vaultSetting(), "daily"},
      {"KLOVI_QUICKNOTE_MODE=Daily\n", "app"},  // unknown: the store's
  };
  for (const Row& r : rows) {
    // Starts each row with an empty journal, since captureEvent expects exactly one event.
    fs::remove_all(store_.rootDir());
    ids_ = 0;
    settings(r.settings);
    // Blank text is decided before the settings can raise an issue: the unknown mode in the third
    // row is not reported.
    EXPECT_EQ(deliver(" \n\t \n"), Outcome::nothingHeard()) << r.settings;
    EXPECT_EQ(captureEvent(), capture(r.mode, std::nullopt, 0)) << r.settings;
    EXPECT_FALSE(fs::exists(monthFile()));
  }
  // The daily row had a vault configured, and still no note was created in it.
  EXPECT_TRUE(fs::is_empty(vault_));
}

// What was said reaches the vault note as words (CommonMark's reading:
// one list item of exactly them), and the in-app store as it was said.
TEST_F(QuickNoteDelivererTest, SaidMarkupLandsInTheVaultAsWords) {
  // Mixes HTML tags, an embed, a comment and a link, all of which a vault would otherwise
  // interpret.
  const std::string said = "<b>bold</b> and ![[embed.png]] %% hidden %% [[link]]";
  settings("KLOVI_QUICKNOTE_MODE=daily\n" + vaultSetting());
  const std::string day = vault_ + "/inbox/quick-2027-01-03.md";
  EXPECT_EQ(deliver(said), Outcome::savedToVault(day));
  const std::string note = readFile(day);
  // The characters that open markup get a backslash, so `[[link]]` becomes `\[\[link]]`; closing
  // brackets can stay bare.
  EXPECT_NE(note.find("- 08:05 \\<b>bold\\</b> and !\\[\\[embed.png]] \\%\\% hidden \\%\\% "
                      "\\[\\[link]]\n"),
            std::string::npos)
      << note;
  // Parsing the note undoes the escapes, so the list item must equal the spoken text again. This
  // catches an escape that is missing as well as one too many.
  EXPECT_EQ(klovi::testing::commonMarkBlocks(note),
            (std::vector<klovi::testing::MarkdownBlock>{
                {"heading", "Quick notes \u2014 2027-01-03", {}}, {"list", "08:05 " + said, {}}}))
      << note;

  fs::remove_all(store_.rootDir());
  ids_ = 0;
  settings("KLOVI_QUICKNOTE_MODE=app\n");
  EXPECT_EQ(deliver(said), Outcome::savedToApp(monthFile()));
  // The store's file gets no backslashes: the same text is written as it was said.
  EXPECT_EQ(inStore(), kMonthHead + "- 08:05 " + said + "\n");
}

TEST_F(QuickNoteDelivererTest, DailyAndPinnedNotesLandInTheVaultThroughKlovi) {
  settings("KLOVI_QUICKNOTE_MODE=daily\n" + vaultSetting());
  const std::string day = vault_ + "/inbox/quick-2027-01-03.md";
  // Goes through the real program, which creates the day's file with its heading.
  EXPECT_EQ(deliver("call the bank"), Outcome::savedToVault(day));
  const std::string note = readFile(day);
  // rfind from position 0 is a test for a prefix: the heading must be the first thing in the file.
  EXPECT_EQ(note.rfind("# Quick notes — 2027-01-03\n", 0), 0u) << note;
  EXPECT_NE(note.find("- 08:05 call the bank"), std::string::npos) << note;
  EXPECT_EQ(captureEvent(), capture("daily", day, 13));
  // A note that reached the vault is not also copied into the store.
  EXPECT_FALSE(fs::exists(monthFile()));

  fs::remove_all(store_.rootDir());
  ids_ = 0;
  // The pinned note has to exist beforehand; a missing one is refused, as the next test shows.
  writeFile(vault_ + "/Inbox.md", "# Inbox\n\nMy own line.\n");
  // The leading slash counts from the vault's root, not the file system's: "/Inbox.md" is Inbox.md
  // in the vault.
  settings("KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=/Inbox.md\n" + vaultSetting());
  EXPECT_EQ(deliver("pinned thought"), Outcome::savedToVault(vault_ + "/Inbox.md"));
  const std::string pinned = readFile(vault_ + "/Inbox.md");
  // The person's own text stays untouched at the top, and the new entry comes after it.
  EXPECT_EQ(pinned.rfind("# Inbox\n\nMy own line.\n", 0), 0u) << pinned;
  EXPECT_NE(pinned.find("pinned thought"), std::string::npos) << pinned;
  EXPECT_EQ(captureEvent(), capture("note", vault_ + "/Inbox.md", 14));
}

// Every refusal of the file family: the note is in the store with its
// issue, and the index says it went to the app.
TEST_F(QuickNoteDelivererTest, NothingIsLostWhenTheFileFamilyRefuses) {
  const std::string stalled = dir_ / "stalled-klovi";
  // exec replaces the shell, so the process started is itself the one that sleeps and no child is
  // left behind it. 600 seconds is far beyond the 0.2 seconds this row allows.
  writeFile(stalled, "#!/bin/sh\nexec sleep 600\n");
  // Without the execute bit the program could not start, and the row would show a different
  // failure than a timeout.
  ASSERT_EQ(::chmod(stalled.c_str(), 0755), 0);
  const std::string absent = dir_ / "no-such-klovi";
  // Lets the last two rows pass the check for the pinned note and reach the program. It is empty
  // so that any write to it would show.
  writeFile(vault_ + "/Inbox.md", "");
  const std::string pinnedNote = "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=Inbox.md\n";
  struct Row {
    std::string what;
    std::string settings;
    std::string cli;
    double timeout;
    Issue issue;
  };
  // The first five rows are refused from the settings and the vault alone, although the program is
  // available. The last two have valid settings and fail in the program itself.
  const Row rows[] = {
      {"no vault", "KLOVI_QUICKNOTE_MODE=daily\n", KLOVI_CLI_BINARY, 30,
       Issue::vaultFallback(VaultError::vaultNotConfigured(), Naming::Kind::vault)},
      {"missing pinned note",
       "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=Gone.md\n" + vaultSetting(),
       KLOVI_CLI_BINARY, 30,
       Issue::vaultFallback(VaultError::pinnedNoteMissing(vault_ + "/Gone.md"),
                            Naming::Kind::vault)},
      {"pinned note outside the vault",
       "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=../Inbox.md\n" + vaultSetting(),
       KLOVI_CLI_BINARY, 30, Issue::pinnedNoteUnset()},
      {"no pinned note", "KLOVI_QUICKNOTE_MODE=note\n" + vaultSetting(), KLOVI_CLI_BINARY, 30,
       Issue::pinnedNoteUnset()},
      {"unknown mode", "KLOVI_QUICKNOTE_MODE=\" hourly \"\n" + vaultSetting(), KLOVI_CLI_BINARY, 30,
       Issue::unknownMode("hourly")},
      {"klovi absent", pinnedNote + vaultSetting(), absent, 30,
       Issue::vaultFallback(
           VaultError::insertFailed(vault_ + "/Inbox.md",
                                    "the klovi delivery CLI is not available at " + absent),
           Naming::Kind::vault)},
      {"klovi timing out", pinnedNote + vaultSetting(), stalled, 0.2,
       Issue::vaultFallback(
           VaultError::insertFailed(vault_ + "/Inbox.md", "the delivery timed out"),
           Naming::Kind::vault)},
  };
  for (const Row& r : rows) {
    fs::remove_all(store_.rootDir());
    ids_ = 0;
    settings(r.settings);
    QuickNoteDeliveryInserter with = inserter(r.cli, r.timeout);
    // Whatever the cause, the call succeeds with the same place and text; the issue is the part
    // that differs from row to row.
    EXPECT_EQ(deliverer(with).deliver("keep me", kCaptured),
              Outcome::savedToApp(monthFile(), r.issue))
        << r.what;
    EXPECT_EQ(inStore(), kMonthHead + "- 08:05 keep me\n") << r.what;
    EXPECT_EQ(captureEvent(), capture("app", monthFile(), 7)) << r.what;
  }
  // Neither the absent nor the stalled program left a partial entry behind.
  EXPECT_EQ(readFile(vault_ + "/Inbox.md"), "");
  EXPECT_FALSE(fs::exists(dir_ / "Inbox.md"));
}

// A byte a person left in the month file that is not UTF-8 used to fail
// every later note of the month with "read(...) failed: Success": the note
// lands after it, the byte stays, and the outcome says where it is.
TEST_F(QuickNoteDelivererTest, AppModeLandsAfterABadByteAndSaysWhereItIs) {
  settings("KLOVI_QUICKNOTE_MODE=app\n");
  // The folder is made by hand because no delivery has created it yet.
  fs::create_directories(store_.rootDir());
  writeFile(monthFile(), kMonthHead + "\xff\xfe by hand\n");
  // The offset counts bytes, not characters: the heading holds 40 characters, but its dash takes
  // three bytes in UTF-8, so the first bad byte is at 42.
  const MonthFileNotice notice{monthFile(), kMonthHead.size()};
  EXPECT_EQ(deliver("buy milk"), Outcome::savedToApp(monthFile(), std::nullopt, notice));
  // The day's heading is written again after the damaged part, even though the file already had
  // one above it.
  EXPECT_EQ(inStore(), kMonthHead + "\xff\xfe by hand\n\n## 2027-01-03\n\n- 08:05 buy milk\n");
  EXPECT_EQ(captureEvent(), capture("app", monthFile(), 8));
}

TEST_F(QuickNoteDelivererTest, AMarkdownFolderIsNamedAsTheFallbacksHome) {
  // Weekly is a known mode, so the refusal is about the missing vault and not about the mode.
  settings("KLOVI_QUICKNOTE_MODE=weekly\n");
  ScriptedRouting routing;
  // Changes the naming in the issue from vault to folder; the refusal itself stays the same.
  routing.connector = "markdown_folder";
  EXPECT_EQ(deliver("x", &routing),
            Outcome::savedToApp(monthFile(), Issue::vaultFallback(VaultError::vaultNotConfigured(),
                                                                  Naming::Kind::folder)));
  // Naming a file connector does not make the deliverer send anything through the routing.
  EXPECT_TRUE(routing.sent.empty());
}

TEST_F(QuickNoteDelivererTest, OnlyAFailingStoreReachesTheCaller) {
  // A file where the store's folder should be.
  writeFile(store_.rootDir(), "not a folder");
  settings("KLOVI_QUICKNOTE_MODE=daily\n");  // no vault: the fallback needs the store
  const auto failed = deliver("lost?");
  // With no vault and no store there is no place left for the text, so this is an error and not an
  // outcome with an issue.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, QuickNoteStoreError::Kind::failed);
  EXPECT_FALSE(deliver("  ").has_value());  // the empty line must be written too

  // A journal that cannot be written after the note landed costs a log line.
  fs::remove(store_.rootDir());
  // Creates the store's root along the way, so the month file can be written while the journal
  // cannot.
  fs::create_directories(store_.indexPath());  // a folder where the journal goes
  // Empty settings mean app mode.
  settings("");
  // The text counts as landed once the month file has it, so the caller sees an ordinary success.
  EXPECT_EQ(deliver("landed"), Outcome::savedToApp(monthFile()));
  // Exactly one line in the whole test: the two failures above went to the caller and were not
  // logged.
  ASSERT_EQ(logged_.size(), 1u);
  // Compares the prefix alone, because the system's own error text follows it.
  EXPECT_EQ(
      logged_[0].rfind("[quicknote] index append failed (non-fatal, text already landed): ", 0), 0u)
      << logged_[0];
}

TEST_F(QuickNoteDelivererTest, ConnectorsLandOrFallBackWithTheirChain) {
  settings("KLOVI_QUICKNOTE_MODE=daily\n" + vaultSetting());  // not read for connectors
  ScriptedRouting routing;
  routing.kind = app::QuickNoteDestinationKind::appleNotes;
  EXPECT_EQ(deliver(" hi ", &routing), Outcome::savedToAppleNotes("Quick notes — 2027-01-03"));
  // The connector gets a finished list entry with bullet and time, while the index counts just the
  // two characters said.
  EXPECT_EQ(routing.sent, std::vector<std::string>{"notes:- 08:05 hi"});
  // The chain CHAIN-1 from the answer is missing from this event: a landed capture records none.
  EXPECT_EQ(captureEvent(), capture("apple-notes", "Quick notes — 2027-01-03", 2));

  fs::remove_all(store_.rootDir());
  ids_ = 0;
  routing.kind = app::QuickNoteDestinationKind::notion;
  // A failure that names a chain may still be delivered later, so the chain must be kept.
  routing.answer = Result::failed("Notion answered 500", "CHAIN-9");
  EXPECT_EQ(deliver("hi", &routing),
            Outcome::savedToApp(monthFile(), Issue::notionFallback("Notion answered 500")));
  QuickNoteIndexEvent fellBack = capture("app", monthFile(), 2);
  // This id is what a later promotion looks up in order to retire the pending delivery.
  fellBack.delivery_artifact_id = "CHAIN-9";
  EXPECT_EQ(captureEvent(), fellBack);
  EXPECT_EQ(inStore(), kMonthHead + "- 08:05 hi\n");

  fs::remove_all(store_.rootDir());
  ids_ = 0;
  routing.kind = app::QuickNoteDestinationKind::appleNotes;
  // The same failure without a chain: nothing is pending, so the event compared below has no chain
  // id.
  routing.answer = Result::failed("the Apple Notes quick-note destination is no longer configured");
  EXPECT_EQ(
      deliver("hi", &routing),
      Outcome::savedToApp(monthFile(),
                          Issue::appleNotesFallback(
                              "the Apple Notes quick-note destination is no longer configured")));
  EXPECT_EQ(captureEvent(), capture("app", monthFile(), 2));

  fs::remove_all(store_.rootDir());
  ids_ = 0;
  // Cleared so that the check for an empty list covers just the unknown destination and the blank
  // notes.
  routing.sent.clear();
  routing.kind = app::QuickNoteDestinationKind::unknown;
  // An unknown destination is not guessed at: the note goes to the store without trying either
  // connector.
  EXPECT_EQ(deliver("hi", &routing), Outcome::savedToApp(monthFile(), Issue::destinationUnknown()));
  EXPECT_EQ(deliver("\n", &routing), Outcome::nothingHeard());
  routing.kind = app::QuickNoteDestinationKind::notion;
  EXPECT_EQ(deliver("\n", &routing), Outcome::nothingHeard());
  EXPECT_TRUE(routing.sent.empty());
  // One event for each of the three deliveries above. A blank note under an unknown destination
  // counts as app, under Notion as notion.
  const auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].mode, "app");
  EXPECT_EQ(events[2].mode, "notion");
  EXPECT_EQ(events[2].text_length, 0);
}

TEST_F(QuickNoteDelivererTest, VaultAppendsRunOneAtATimeInTheOrderAsked) {
  // Holds the first append until the second append arrives beside it (a
  // fault) or a short window has passed; the window only bounds how long a
  // fault is waited for, a pass never depends on it. Records the order and
  // whether two appends ever overlapped. The first fails.
  struct Held final : NoteInserting {
    // The lock is held except while the first append waits, so that wait is the one moment in
    // which a second append could get in.
    std::expected<void, NoteInsertError> noteInsert(const std::string&, const std::string& body,
                                                    std::optional<Instant>) override {
      std::unique_lock lock(m);
      // inside is still true if another append has entered and not left. The flag keeps its value
      // once set.
      overlapped = overlapped || inside;
      inside = true;
      order.push_back(body);
      // Taken after the push, so it is true for exactly one call.
      const bool first = order.size() == 1;
      changed.notify_all();
      if (first) {
        // A promise can be set once, and a second call would throw, so only the first append does
        // it.
        entered.set_value();
        // Waiting gives up the mutex, which lets a second append in if the deliverers do not hold
        // it back.
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return order.size() > 1; });
      }
      inside = false;
      // The failure shows that a failed append passes the turn on to the next one.
      if (first) return std::unexpected(std::string("first fails"));
      return {};
    }
    std::mutex m;
    std::condition_variable changed;
    bool inside = false;
    bool overlapped = false;
    std::vector<std::string> order;
    std::promise<void> entered;
  } held;
  settings("KLOVI_QUICKNOTE_MODE=daily\n" + vaultSetting());
  // Two separate deliverers, so the order must hold between objects and not just within one.
  const QuickNoteDeliverer one = deliverer(held);
  const QuickNoteDeliverer two = deliverer(held);
  auto first = std::async(std::launch::async, [&] { return one.deliver("first", kCaptured); });
  // The second delivery starts when the first is already inside its append, which makes the
  // expected order certain.
  held.entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return two.deliver("second", kCaptured); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a && b);
  // The failed append fell back to the store, while the one queued behind it reached the vault.
  EXPECT_EQ(a->kind, Outcome::Kind::savedToApp);
  EXPECT_EQ(*b, Outcome::savedToVault(vault_ + "/inbox/quick-2027-01-03.md"));
  EXPECT_EQ(held.order, (std::vector<std::string>{"- 08:05 first", "- 08:05 second"}));
  EXPECT_FALSE(held.overlapped);
}

TEST_F(QuickNoteDelivererTest, PromotionLandsTodayOrRefusesWithoutTouchingAnything) {
  QuickNoteDeliveryInserter real = inserter();
  settings("KLOVI_QUICKNOTE_MODE=app\n" + vaultSetting());
  QuickNoteDeliverer d = deliverer(real);
  using E = QuickNotePromoteError;
  // A vault promotion needs a mode that names a vault note, and app does not. Mode note does, but
  // the settings pin none.
  EXPECT_EQ(d.promoteNote("CAP", "x", QuickNoteMode::app).error().kind, E::Kind::notAVaultMode);
  EXPECT_EQ(d.promoteNote("CAP", "x", QuickNoteMode::note).error().kind, E::Kind::pinnedNoteUnset);
  // The inbox's account names the same causes.
  using F = QuickNotePromoteFailure;
  // promote wraps promoteNote's error for the inbox and keeps the cause.
  EXPECT_EQ(d.promote("CAP", "x", QuickNoteMode::app).error().cause, F::Cause::notAVaultMode);
  EXPECT_EQ(d.promote("CAP", "x", QuickNoteMode::note).error().cause, F::Cause::pinnedNoteUnset);
  // Refusals leave no trace: not even the store's folder is created for the journal.
  EXPECT_FALSE(fs::exists(store_.rootDir()));
  EXPECT_TRUE(fs::is_empty(vault_));

  // Captured yesterday, promoted today: today's note, today's time.
  const auto promoted = d.promoteNote("CAP", " yesterday's idea ", QuickNoteMode::daily);
  const std::string today = vault_ + "/inbox/quick-2027-01-04.md";
  ASSERT_TRUE(promoted);
  // The place is today's file. A vault promotion differs from a connector's in the second field,
  // false here, and in having no chain.
  EXPECT_EQ(*promoted, (QuickNotePromotion{today, false, false, std::nullopt}));
  EXPECT_NE(readFile(today).find("- 17:30 yesterday's idea"), std::string::npos);
  const auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 1u);
  QuickNoteIndexEvent want;
  // Still EV-1, so the four refused attempts used up no id.
  want.id = "EV-1";
  want.ts = "2027-01-04T17:30:00Z";
  want.event = "promote";
  want.mode = "daily";
  want.target = today;
  want.capture_id = "CAP";
  EXPECT_EQ(events[0], want);

  // The inbox's account: choosing comes first, a failed write is a failure.
  settings("KLOVI_QUICKNOTE_NOTE=Gone.md\n");
  // refused means the person has something to choose first; failed, below, means the choice was
  // there but could not be carried out.
  EXPECT_EQ(d.promote("CAP", "x", QuickNoteMode::daily),
            std::unexpected(QuickNotePromoteFailure{
                QuickNotePromoteFailure::Kind::refused,
                "Choose your vault in Klovi first, then try again.",
                QuickNotePromoteFailure::Cause::vault, QuickNoteVaultError::vaultNotConfigured()}));
  // The vault is now set, so the missing pinned note is the cause that remains.
  settings("KLOVI_QUICKNOTE_NOTE=Gone.md\n" + vaultSetting());
  EXPECT_EQ(d.promote("CAP", "x", QuickNoteMode::note),
            std::unexpected(QuickNotePromoteFailure{
                QuickNotePromoteFailure::Kind::failed,
                "The pinned note doesn't exist: " + vault_ + "/Gone.md",
                QuickNotePromoteFailure::Cause::vault,
                QuickNoteVaultError::pinnedNoteMissing(vault_ + "/Gone.md")}));
  // Neither failure added an event to the one from the successful promotion.
  EXPECT_EQ(store_.readIndex().size(), 1u);
}

TEST_F(QuickNoteDelivererTest, AConnectorPromotionRetiresTheCapturesOtherChains) {
  // The capture fell back with chain A; a failed promote below leaves "stuck".
  QuickNoteIndexEvent captured = capture("app", monthFile(), 2);
  // The promotions below pass this id, which ties them to the chain A recorded here.
  captured.id = "CAP";
  captured.delivery_artifact_id = "A";
  ASSERT_TRUE(store_.recordEvent(captured));
  ScriptedRouting routing;
  routing.kind = app::QuickNoteDestinationKind::notion;
  routing.answer = Result::failed("Notion answered 500", "stuck");
  QuickNoteDeliveryInserter real = inserter();
  QuickNoteDeliverer d = deliverer(real, &routing);
  // The mode app is no obstacle here, because the destination is a connector.
  EXPECT_EQ(d.promoteNote("CAP", "hi", QuickNoteMode::app),
            std::unexpected(QuickNotePromoteError{QuickNotePromoteError::Kind::notionFailed,
                                                  "Notion answered 500", std::nullopt}));
  auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 2u);
  // A failed promotion writes down its chain under its own event, so that the next promotion of
  // the same capture can find it.
  EXPECT_EQ(events[1].event, "delivery-pending");
  EXPECT_EQ(events[1].delivery_artifact_id, "stuck");

  // A failure without a chain writes nothing.
  routing.answer = Result::failed("Notion answered 500");
  EXPECT_FALSE(d.promoteNote("CAP", "hi", QuickNoteMode::app));
  EXPECT_EQ(store_.readIndex().size(), 2u);

  // The destination changes from Notion to Apple Notes: old chains are retired whichever connector
  // they came from.
  routing.kind = app::QuickNoteDestinationKind::appleNotes;
  routing.answer = Result::appended("Quick notes — 2027-01-04", "C");
  EXPECT_EQ(d.promoteNote("CAP", "hi", QuickNoteMode::app),
            (QuickNotePromotion{"Quick notes — 2027-01-04", true, false, "C"}));
  // The entry carries the promotion's time, 17:30, not the capture's 08:05.
  EXPECT_EQ(routing.sent.back(), "notes:- 17:30 hi");
  // The chains come in the order of the index, and the promotion's own chain C is not among them.
  EXPECT_EQ(routing.retired, (std::vector<std::string>{"A", "stuck"}));
  // Retiring A is silent. The chain that could not be retired costs one log line, and the
  // promotion still succeeds.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0],
            "[quicknote] could not retire superseded delivery chain stuck (non-fatal; it may "
            "still re-deliver)");
  events = store_.readIndex();
  // The captured event, the pending delivery and the promotion; the failure without a chain is
  // absent.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].event, "promote");
  EXPECT_EQ(events[2].mode, "apple-notes");
  EXPECT_EQ(events[2].capture_id, "CAP");
  EXPECT_EQ(events[2].delivery_artifact_id, "C");

  routing.kind = app::QuickNoteDestinationKind::unknown;
  // An unknown destination is a failure even for mode daily: the promotion does not fall back to
  // the vault.
  EXPECT_EQ(d.promote("CAP", "hi", QuickNoteMode::daily),
            std::unexpected(QuickNotePromoteFailure{QuickNotePromoteFailure::Kind::failed,
                                                    "couldn't read your destination settings",
                                                    QuickNotePromoteFailure::Cause::connector}));
}

}  // namespace
}  // namespace klovi::voice
