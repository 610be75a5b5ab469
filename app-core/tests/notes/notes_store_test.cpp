// The Notes store on a real file: what a first use makes, ids, titles,
// stamps and the write script, and values that look like SQL kept as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "notes_fixture.h"

namespace klovi::app {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Store = platform::NotesStore;
using Vars = std::map<std::string, std::string>;

// user() opens the store file when none is open. Tests call user_.reset() to close it, so that the
// next user() has to read everything back from the file.
class NotesStoreTest : public testing::NotesFixture {};

// The user did nothing to set this up: the account and its folder are there at the first look, but
// the consent still has to be asked for.
TEST_F(NotesStoreTest, FirstUseMakesOneLocalAccountWithANotesFolder) {
  auto accounts = user().accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().name, "On My Computer");
  EXPECT_THAT(accounts->front().id,
              StartsWith("x-coredata://" + user().storeUUID() + "/ICAccount/p"));
  auto folders = user().folders(accounts->front().id);
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ(folders->front().name, "Notes");
  // A folder at the top names its account as its container.
  EXPECT_EQ(folders->front().containerId, accounts->front().id);
  EXPECT_EQ(user().consent(), Store::Consent::notYetRequested);
}

// Asking is what grants a first request, but it can't overturn a refusal.
TEST_F(NotesStoreTest, AskingGrantsOnlyAConsentNotYetRequestedAndTheAnswerIsKept) {
  const struct {
    Store::Consent before, after;
  } cases[] = {{Store::Consent::notYetRequested, Store::Consent::granted},
               {Store::Consent::granted, Store::Consent::granted},
               {Store::Consent::denied, Store::Consent::denied}};
  for (const auto& c : cases) {
    ASSERT_TRUE(user().setConsent(c.before));
    EXPECT_EQ(user().askConsent(), c.after);
    // Closes the store, so the check below reads the consent from the file and not from memory.
    user_.reset();
    EXPECT_EQ(user().consent(), c.after);
  }
}

// A word the store doesn't know must count neither as a grant nor as a refusal, so the user can
// still be asked.
TEST_F(NotesStoreTest, AnUnknownConsentWordReadsAsNotYetRequestedAndAskingGrantsIt) {
  (void)user();
  sqlite3* db = nullptr;
  // Goes round the store with plain SQLite, because setConsent() takes only the consents it knows.
  ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE meta SET value = 'maybe' WHERE key = 'consent'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(user().consent(), Store::Consent::notYetRequested);
  EXPECT_EQ(user().askConsent(), Store::Consent::granted);
}

TEST_F(NotesStoreTest, ANewStoreIsTheOwnersAlone) {
  (void)user();
  struct stat info {};
  ASSERT_EQ(::stat(storePath().c_str(), &info), 0);
  // The mask leaves out the file type, which st_mode holds as well. What remains is read and write
  // for the owner and nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NotesStoreTest, ReopeningKeepsTheStoreAndItsNotes) {
  const std::string uuid = user().storeUUID();
  auto made = user().createNote(notesFolder().id, "<div>Kept</div>");
  ASSERT_TRUE(made);
  user_.reset();
  EXPECT_EQ(user().storeUUID(), uuid);
  EXPECT_EQ(user().note(made->id)->body, "<div>Kept</div>");
  // The account made at first use isn't made a second time on reopening.
  EXPECT_EQ(user().accounts()->size(), 1u);
}

// Links and receipts keep note ids for a long time. If a deleted id were given out again, an old
// link would open a stranger's note.
TEST_F(NotesStoreTest, NoteIdsAreNeverReusedAfterADelete) {
  auto first = user().createNote(notesFolder().id, "<div>One</div>");
  ASSERT_TRUE(first);
  ASSERT_TRUE(user().deleteNote(first->id));
  auto second = user().createNote(notesFolder().id, "<div>Two</div>");
  ASSERT_TRUE(second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(user().note(first->id).error().kind, Store::Failure::Kind::missing);
}

TEST_F(NotesStoreTest, TheTitleIsTheBodysFirstLineOfText) {
  // Tags such as b don't end a line, while a closed div or a line feed does. Lines without text
  // are passed over, blanks at the start are dropped and entities are decoded, so the second case
  // gives "Tom & Jerry <3". A body without any text gets "New Note".
  const std::pair<std::string, std::string> cases[] = {
      {"<div><h1>Weekly sync</h1></div><div><br></div><div>body</div>", "Weekly sync"},
      {"<div><br></div><div>  Tom &amp; Jerry &lt;3</div>", "Tom & Jerry <3"},
      {"<div><b>Bold</b> start</div><div>second</div>", "Bold start"},
      {"plain first line\nsecond", "plain first line"},
      {"<div>&#x1F600; smile &#233;</div>", "\U0001F600 smile \u00e9"},
      {"<div><br></div>", "New Note"},
      {"", "New Note"},
  };
  for (const auto& [body, title] : cases) EXPECT_EQ(Store::titleOf(body), title) << body;
}

// The stamp is how a change to a note is noticed, so it must grow strictly even when writes follow
// each other at once.
TEST_F(NotesStoreTest, EveryWriteMovesTheStampForward) {
  auto made = user().createNote(notesFolder().id, "<div>A</div>");
  ASSERT_TRUE(made);
  auto once = user().editNote(made->id, "<div>B</div>");
  auto twice = user().editNote(made->id, "<div>C</div>");
  ASSERT_TRUE(once && twice);
  EXPECT_GT(once->modifiedAt, made->modifiedAt);
  EXPECT_GT(twice->modifiedAt, once->modifiedAt);
  // An edit leaves the creation stamp alone, while the title follows the new body.
  EXPECT_EQ(twice->createdAt, made->createdAt);
  EXPECT_EQ(twice->title, "C");
}

// Each call takes one step off the front. Once the script is used up the answer is ok, however
// often it is asked.
TEST_F(NotesStoreTest, TheWriteScriptIsTakenInOrderThenEveryWriteSucceeds) {
  ASSERT_TRUE(user().scriptWrites({Store::WriteStep::timeoutApplied, Store::WriteStep::denied}));
  EXPECT_EQ(user().takeWriteStep(), Store::WriteStep::timeoutApplied);
  EXPECT_EQ(user().takeWriteStep(), Store::WriteStep::denied);
  EXPECT_EQ(user().takeWriteStep(), Store::WriteStep::ok);
  EXPECT_EQ(user().takeWriteStep(), Store::WriteStep::ok);
}

TEST_F(NotesStoreTest, ValuesThatLookLikeSQLAreStoredAsText) {
  const std::string hostile = "x'); DROP TABLE notes; --";
  // The second argument is the container; the account itself stands there for a folder at the top.
  auto folder = user().addFolder(account().id, account().id, hostile);
  ASSERT_TRUE(folder);
  auto made = user().createNote(folder->id, "<div>" + hostile + "</div>");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->title, hostile);
  EXPECT_EQ(made->folderName, hostile);
  EXPECT_EQ(user().note(made->id)->body, "<div>" + hostile + "</div>");
  // Read as SQL, this id would match any note. As text it matches none.
  EXPECT_EQ(user().note("' OR 1=1 --").error().kind, Store::Failure::Kind::missing);
  EXPECT_EQ(user().noteCount(), 1);
}

// Builds a chain three folders deep, in which each folder names the one directly above it and not
// the account.
TEST_F(NotesStoreTest, AFolderTreeListsEachFolderOnceWithItsContainer) {
  auto work = user().addFolder(account().id, account().id, "Work");
  ASSERT_TRUE(work);
  auto meetings = user().addFolder(account().id, work->id, "Meetings");
  ASSERT_TRUE(meetings);
  auto deep = user().addFolder(account().id, meetings->id, "Deep");
  ASSERT_TRUE(deep);
  auto folders = user().folders(account().id);
  ASSERT_TRUE(folders);
  // Three new folders and the "Notes" folder from first use, which is at index 0.
  ASSERT_EQ(folders->size(), 4u);
  EXPECT_EQ((*folders)[1].containerId, account().id);
  EXPECT_EQ((*folders)[2].containerId, work->id);
  EXPECT_EQ((*folders)[3].containerId, meetings->id);
  // An unknown account is a failure, so it can't be mistaken for an account without folders.
  EXPECT_EQ(user().folders("no such account").error().kind, Store::Failure::Kind::missing);
}

TEST_F(NotesStoreTest, AFileThatIsNotAStoreCannotBeOpened) {
  const std::string path = dir_ / "folder-in-the-way";
  // A directory stands where the database file should be, so SQLite can't open it.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  auto opened = Store::open(path, platform::Clock::real(), platform::Clock::real().monotonicNow());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, Store::Failure::Kind::unopenable);
}

// The store's own variable wins. After it comes XDG_DATA_HOME, but only as an absolute path:
// "relative" is ignored and the path is built under HOME instead.
TEST_F(NotesStoreTest, TheDefaultPathFollowsTheEnvironment) {
  platform::FixedEnvironment given(Vars{{"KLOVI_NOTES_STORE", "/x/store"}, {"HOME", "/h"}});
  EXPECT_EQ(Store::defaultPath(given), "/x/store");
  platform::FixedEnvironment data(Vars{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}});
  EXPECT_EQ(Store::defaultPath(data), "/d/klovi/notes-store.sqlite");
  platform::FixedEnvironment home(Vars{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}});
  EXPECT_EQ(Store::defaultPath(home), "/h/.local/share/klovi/notes-store.sqlite");
}

}  // namespace
}  // namespace klovi::app
