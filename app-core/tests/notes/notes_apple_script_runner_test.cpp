// The bridge handlers run on a real Notes store file, with a hand-moved
// clock for the budget: records, the in-transaction stamp guard, the
// scripted write outcomes and the fault numbers.
#include "klovi/app/notes/notes_apple_script_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "klovi/app/notes/notes_record_decoder.h"
#include "klovi/platform/manual_clock.h"
#include "notes_fixture.h"

namespace klovi::app {
namespace {

using ::testing::ElementsAre;
using H = NotesAppleScript::Handler;
using D = AppleEventDescriptor;
using Step = platform::NotesStore::WriteStep;

// These Unix seconds reappear in the expected stamps split at the last four digits: 1785859416 is
// 178585 * 10000 + 9416, written "178585|9416".
constexpr int64_t kStart = 1'785'859'416;

class NotesAppleScriptRunnerTest : public testing::NotesFixture {
 public:
  // Consent is granted before each test, so tests about a refusal must set it back themselves, and
  // other faults are not hidden behind a consent fault.
  void SetUp() override { grantAccess(); }
  [[nodiscard]] std::expected<D, AppleEventFault> send(H handler,
                                                       std::vector<std::string> arguments) {
    return runner_.send(handler, arguments);
  }
  // A note made through the runner; its record's fields.
  std::vector<std::string> create(const std::string& body) {
    // A failed create is reported here and gives back an empty vector. In a good record the tests
    // use field 0 as the note's id and field 6 as the stamp handed back for a guarded write.
    auto reply = send(H::createNote, {notesFolder().id, body});
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *NotesRecordDecoder::strings(*reply) : std::vector<std::string>{};
  }
  // Success is mapped to 0, so one comparison covers both outcomes in the tables below.
  int faultCode(const std::expected<D, AppleEventFault>& reply) {
    return reply ? 0 : reply.error().code;
  }

  // The clock must be declared before the runner, because members are built in order and the
  // runner's constructor is given the clock.
  platform::ManualClock clock_{platform::fromUnixSeconds(kStart)};
  NotesAppleScriptRunner runner_{storePath(), clock_};
};

TEST_F(NotesAppleScriptRunnerTest, ACreateAnswersTheNoteRecordWithStampsInWireForm) {
  const auto fields = create("<div><h1>Weekly sync</h1></div><div>Body</div>");
  ASSERT_EQ(fields.size(), 9u);
  // The title is not passed in. It comes out of the body's heading, while field 8 returns the body
  // unchanged.
  EXPECT_EQ(fields[1], "Weekly sync");
  EXPECT_EQ(fields[2], notesFolder().id);
  EXPECT_EQ(fields[3], "Notes");
  EXPECT_EQ(fields[4], account().id);
  // Both stamps are equal because nothing moves the clock by hand before the create.
  EXPECT_EQ(fields[5], "178585|9416");
  EXPECT_EQ(fields[6], "178585|9416");
  EXPECT_EQ(fields[7], "false");
  EXPECT_EQ(fields[8], "<div><h1>Weekly sync</h1></div><div>Body</div>");
}

TEST_F(NotesAppleScriptRunnerTest, TheStampGuardRefusesAStaleWriteInsideTheStore) {
  const auto fields = create("<div>Original</div>");
  ASSERT_TRUE(user().editNote(fields[0], "<div>The user's edit</div>"));
  // The stamp was taken before the user's edit, so it no longer matches the note. The refusal
  // comes as a successful reply holding a conflict marker, not as a fault, so a caller that looks
  // only for faults would take it for a write.
  auto stale = send(H::setNoteBody, {fields[0], fields[6], "<div>Klovi's write</div>"});
  ASSERT_TRUE(stale);
  EXPECT_TRUE(NotesRecordDecoder::isConflictMarker(*stale));
  EXPECT_EQ(user().note(fields[0])->body, "<div>The user's edit</div>");

  // Reading the note's current stamp and sending it in wire form makes the same write pass, which
  // shows that the stamp was the cause.
  const std::string live = NotesRecordDecoder::epochWire(user().note(fields[0])->modifiedAt);
  auto fresh = send(H::setNoteBody, {fields[0], live, "<div>Klovi's write</div>"});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(NotesRecordDecoder::note(*fresh)->bodyHTML, "<div>Klovi's write</div>");
  // An empty stamp turns the guard off, and the write goes through whatever the note's last change
  // was.
  auto unguarded = send(H::setNoteBody, {fields[0], "", "<div>Unguarded</div>"});
  ASSERT_TRUE(unguarded);
  EXPECT_EQ(user().note(fields[0])->body, "<div>Unguarded</div>");
}

TEST_F(NotesAppleScriptRunnerTest, ScriptedWriteOutcomesApplyOrNotAndFailWithTheirNumbers) {
  struct Case {
    Step step;
    int code;
    bool applied;
  };
  // The two timeouts give the same number, though only timeoutApplied adds the note. A caller that
  // sees -1712 therefore cannot tell whether its write landed.
  const Case cases[] = {{Step::timeout, -1712, false},
                        {Step::timeoutApplied, -1712, true},
                        {Step::denied, -1743, false},
                        {Step::notFound, -1728, false},
                        {Step::ok, 0, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(user().scriptWrites({c.step}));
    // The count is taken afresh in each round, since notes added by earlier steps stay in the
    // store.
    const int64_t before = *user().noteCount();
    const auto start = clock_.monotonicNow();
    auto reply = send(H::createNote, {notesFolder().id, "<div>Scripted</div>"});
    EXPECT_EQ(faultCode(reply), c.code) << platform::NotesStore::stepName(c.step);
    EXPECT_EQ(*user().noteCount(), before + (c.applied ? 1 : 0))
        << platform::NotesStore::stepName(c.step);
    // A timeout must use up the whole budget on the runner's clock. The clock is a manual one, so
    // this is measured on it and not in real waiting time.
    if (c.code == -1712) {
      EXPECT_EQ(reply.error().message, NotesAppleScriptRunner::budgetMessage);
      EXPECT_GE(clock_.monotonicNow() - start, NotesAppleScriptRunner::budget);
    }
  }
}

TEST_F(NotesAppleScriptRunnerTest, AScriptedConflictLeavesTheNoteAsItWas) {
  const auto fields = create("<div>Original</div>");
  ASSERT_TRUE(user().scriptWrites({Step::conflict}));
  // The stamp is still the current one, so the conflict can only come from the scripted step.
  auto reply = send(H::setNoteBody, {fields[0], fields[6], "<div>New</div>"});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(NotesRecordDecoder::isConflictMarker(*reply));
  EXPECT_EQ(user().note(fields[0])->body, "<div>Original</div>");
}

TEST_F(NotesAppleScriptRunnerTest, ConsentDeniedOrNeverGivenRefusesEveryHandler) {
  // The two states have their own numbers: -1743 for a refusal and -1744 for a question not yet
  // put to the user.
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  EXPECT_EQ(faultCode(send(H::listAccounts, {})), -1743);
  EXPECT_EQ(faultCode(send(H::createNote, {notesFolder().id, "<div>x</div>"})), -1743);
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::notYetRequested));
  EXPECT_EQ(faultCode(send(H::showFolder, {notesFolder().id})), -1744);
  // The refused calls must leave nothing behind, neither a note nor an entry in the log of shown
  // items.
  EXPECT_EQ(*user().noteCount(), 0);
  EXPECT_TRUE(user().shown()->empty());
}

TEST_F(NotesAppleScriptRunnerTest, DeadIdsFailWithNoSuchObject) {
  // Each row has the full number of parameters for its handler, or the reply would be -50 instead.
  // setNoteBody gets an empty stamp, so its guard cannot answer before the missing note does.
  const std::pair<H, std::vector<std::string>> calls[] = {
      {H::noteById, {"x-coredata://gone/ICNote/p99"}},
      {H::setNoteBody, {"x-coredata://gone/ICNote/p99", "", "<div>x</div>"}},
      {H::createNote, {"x-coredata://gone/ICFolder/p99", "<div>x</div>"}},
      {H::notesContaining, {"x-coredata://gone/ICFolder/p99", "x"}},
      {H::folders, {"x-coredata://gone/ICAccount/p99", "", "Notes"}},
      {H::listFolders, {"x-coredata://gone/ICAccount/p99"}},
      {H::showNote, {"x-coredata://gone/ICNote/p99"}},
      {H::showFolder, {"x-coredata://gone/ICFolder/p99"}},
  };
  for (const auto& [handler, arguments] : calls) {
    EXPECT_EQ(faultCode(send(handler, arguments)), -1728) << NotesAppleScript::name(handler);
  }
}

TEST_F(NotesAppleScriptRunnerTest, ShowingANoteOrFolderIsLogged) {
  const auto fields = create("<div>Shown</div>");
  auto reply = send(H::showNote, {fields[0]});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, D::texts({"ok"}));
  ASSERT_TRUE(send(H::showFolder, {notesFolder().id}));
  // The log keeps the order of the calls and tells notes from folders by their kind.
  EXPECT_THAT(*user().shown(),
              ElementsAre(platform::NotesStore::Shown{"note", fields[0]},
                          platform::NotesStore::Shown{"folder", notesFolder().id}));
}

TEST_F(NotesAppleScriptRunnerTest, TheContentSearchConsidersCaseAndTheTitleSearchDoesNot) {
  // This note would match "abc" if case were ignored, so the single result below proves that the
  // content search minds it. The title search then finds "Lower abc" from "LOWER ABC".
  create("<div>Upper ABC</div>");
  const auto lower = create("<div>Lower abc</div>");
  auto found = send(H::notesContaining, {notesFolder().id, "abc"});
  ASSERT_TRUE(found);
  auto notes = NotesRecordDecoder::notesStrict(*found);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->front().ref.id, lower[0]);
  auto titled = send(H::notesTitled, {notesFolder().id, "LOWER ABC"});
  ASSERT_TRUE(titled);
  ASSERT_EQ(NotesRecordDecoder::notesStrict(*titled)->size(), 1u);
}

TEST_F(NotesAppleScriptRunnerTest, LookupsMatchByIdFirstAndKeepNoneWithoutEither) {
  // With neither an id nor a name the reply is an empty list, not a fault and not the full list.
  auto none = send(H::accounts, {"", ""});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items().empty());
  // The name is matched without regard to case: the account is called "On My Computer".
  auto byName = send(H::accounts, {"", "on my computer"});
  ASSERT_TRUE(byName);
  EXPECT_EQ(NotesRecordDecoder::rows(*byName, 2)->size(), 1u);
  // The folder is found by its id although the name given is wrong, and the row carries its real
  // name, "Notes".
  auto byId = send(H::folders, {account().id, notesFolder().id, "Something else"});
  ASSERT_TRUE(byId);
  EXPECT_EQ(*byId, D::list({D::texts({notesFolder().id, "Notes", account().id, "false"})}));
}

TEST_F(NotesAppleScriptRunnerTest, AListingGivesEveryFolderOnceWithItsContainer) {
  // The second argument is the container. "Work" sits directly in the account, so its row ends
  // with the account's id, while "Meetings" ends with the id of "Work". With the "Notes" folder
  // already there, that makes three rows.
  auto work = user().addFolder(account().id, account().id, "Work");
  auto meetings = user().addFolder(account().id, work->id, "Meetings", true);
  auto reply = send(H::listFolders, {account().id});
  ASSERT_TRUE(reply);
  auto rows = NotesRecordDecoder::rows(*reply, 5);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1],
            (std::vector<std::string>{work->id, "Work", account().id, "false", account().id}));
  EXPECT_EQ((*rows)[2],
            (std::vector<std::string>{meetings->id, "Meetings", account().id, "true", work->id}));
}

TEST_F(NotesAppleScriptRunnerTest, ALockedStoreRunsOutTheBudget) {
  const auto fields = create("<div>Locked</div>");
  // While the lock is held even a plain read ends with the timeout number. The same call succeeds
  // after the release, so the runner recovers without being rebuilt.
  testing::StoreLock lock(storePath());
  auto reply = send(H::noteById, {fields[0]});
  EXPECT_EQ(faultCode(reply), -1712);
  lock.release();
  EXPECT_TRUE(send(H::noteById, {fields[0]}));
}

TEST_F(NotesAppleScriptRunnerTest, AnUnopenableStoreIsNotRunningAndIsTriedAgain) {
  // The fixture's own hold on the store is dropped before the file is removed. A folder put at the
  // same path then keeps the store from being opened.
  user_.reset();
  ASSERT_EQ(::unlink(storePath().c_str()), 0);
  ASSERT_EQ(::mkdir(storePath().c_str(), 0700), 0);
  EXPECT_EQ(faultCode(send(H::listAccounts, {})), -600);
  EXPECT_FALSE(runner_.isOpen());
  // With the folder gone the path is free, and the next call opens a new store there. A failed
  // opening is therefore not remembered.
  ASSERT_EQ(::rmdir(storePath().c_str()), 0);
  // Opened this time: the store made anew has not asked the user yet.
  EXPECT_EQ(faultCode(send(H::listAccounts, {})), -1744);
  EXPECT_TRUE(runner_.isOpen());
  grantAccess();
  EXPECT_TRUE(send(H::listAccounts, {}));
}

TEST_F(NotesAppleScriptRunnerTest, TheWrongNumberOfParametersIsRefused) {
  // Too few and too many parameters give the same number. Consent is already granted, so -50
  // cannot be mistaken for a refusal.
  EXPECT_EQ(faultCode(send(H::noteById, {})), -50);
  EXPECT_EQ(faultCode(send(H::listAccounts, {"extra"})), -50);
}

}  // namespace
}  // namespace klovi::app
