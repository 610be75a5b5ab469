// The vault appender over real files, its inserter scripted; the sentences
// and reasons from tables; and whole appends through the real `klovi`
// program as a child process into a real vault folder.
#include "klovi/voice/quick_notes/vault_appender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/vault_note_insertion.h"
#include "quick_note_delivery_fixture.h"

namespace klovi::voice {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// error type and outside the unnamed one. It makes a failed comparison show kind, path and detail.
void PrintTo(const QuickNoteVaultError& e, std::ostream* os) {
  *os << "kind " << static_cast<int>(e.kind) << " path '" << e.path << "' detail '" << e.detail
      << "'";
}

namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;

using testing::writeFile;
using E = QuickNoteVaultError;
using D = QuickNoteDestination;
using Wording = app::QuickNoteDestinationWording;
using ClientError = app::DeliveryClientError;

// Appends what it is given to the target file, or fails as told; a hook
// runs first.
class ScriptedInserter final : public NoteInserting {
 public:
  std::expected<void, NoteInsertError> noteInsert(const std::string& target,
                                                  const std::string& body,
                                                  std::optional<Instant>) override {
    // The call is recorded before the hook and the failure, so calls that fail are counted too.
    calls.push_back(target);
    // The hook runs ahead of the failure so that a test can change the disk after the appender's
    // own checks and before it sees the error.
    if (before) before(target);
    if (failure) return std::unexpected(*failure);
    // The temporary stream closes at the end of the statement, so the line is on disk when the
    // call returns. Only the body is written here; a header found in a note came from elsewhere.
    std::ofstream(target, std::ios::app) << body << "\n";
    return {};
  }
  std::vector<std::string> calls;
  std::optional<NoteInsertError> failure;
  std::function<void(const std::string&)> before;
};

class VaultAppenderTest : public ::testing::Test {
 protected:
  // Each call builds a new appender, so two appends in one test share nothing but the files and
  // inserter_. A test passes its own root to try an empty or odd one.
  std::expected<std::string, E> append(const D& destination, const std::string& root) {
    return QuickNoteVaultAppender(root, inserter_, platform::FileSystem::posix())
        .append("- 09:05 hello", destination, std::nullopt);
  }
  std::expected<std::string, E> append(const D& destination) { return append(destination, vault_); }

  klovi::testing::TempDir dir_;
  // Built from dir_, so it has to be declared after it. The folder itself does not exist until a
  // test or an append makes it.
  std::string vault_ = dir_ / "vault";
  ScriptedInserter inserter_;
};

TEST_F(VaultAppenderTest, RefusalsComeBeforeTheInserter) {
  fs::create_directories(vault_);
  // The missing root is reported before the kind of destination is looked at: the same app
  // destination gives notAVaultDestination once a root is set.
  EXPECT_EQ(append(D::app(), ""), std::unexpected(E::vaultNotConfigured()));
  EXPECT_EQ(append(D::pinnedNote("Inbox.md"), ""), std::unexpected(E::vaultNotConfigured()));
  EXPECT_EQ(append(D::app()), std::unexpected(E::notAVaultDestination()));
  // The check goes by path component, not by where the path ends up: "a/.." would still resolve to
  // the vault itself and is refused all the same. The error carries the path as given, without the
  // root.
  for (const char* path : {"/Inbox.md", "../Inbox.md", "a/./b.md", "a/.."}) {
    EXPECT_EQ(append(D::pinnedNote(path)),
              std::unexpected(E::insertFailed(
                  path, "destination path escapes the vault (absolute or ./.. component)")))
        << path;
    EXPECT_EQ(append(D::periodicNote(path, "2027-01-03")).error().kind, E::Kind::insertFailed);
  }
  // A pinned note belongs to the user, so a missing one is an error with its full path and is not
  // created.
  EXPECT_EQ(append(D::pinnedNote("Inbox.md")),
            std::unexpected(E::pinnedNoteMissing(vault_ + "/Inbox.md")));
  EXPECT_TRUE(inserter_.calls.empty());
  EXPECT_FALSE(fs::exists(vault_ + "/Inbox.md"));
}

TEST_F(VaultAppenderTest, APinnedNoteGetsTheLineAtThePathAsGiven) {
  writeFile(vault_ + "/a/b.md", "# Mine\n");
  // The answer keeps the doubled slash, while the file system takes a//b.md and a/b.md for the
  // same file, which is why the line is read back from the plain path.
  EXPECT_EQ(append(D::pinnedNote("a//b.md")), vault_ + "/a//b.md");
  EXPECT_EQ(readFile(vault_ + "/a/b.md"), "# Mine\n- 09:05 hello\n");
  // A root of one blank is a root: the path is appended to it as it stands.
  EXPECT_EQ(append(D::pinnedNote("x.md"), " ").error(), E::pinnedNoteMissing(" /x.md"));
}

TEST_F(VaultAppenderTest, APeriodicNoteIsMadeOnceWithItsHeader) {
  // The header takes the period label given as the second argument, not the file name. The first
  // append makes the folders and the header; the second finds the note and adds just its line.
  const D week = D::periodicNote("Journal/Quick/quick-2026-W53.md", "2026-W53");
  EXPECT_EQ(append(week), vault_ + "/Journal/Quick/quick-2026-W53.md");
  EXPECT_EQ(append(week), vault_ + "/Journal/Quick/quick-2026-W53.md");
  EXPECT_EQ(readFile(vault_ + "/Journal/Quick/quick-2026-W53.md"),
            "# Quick notes — 2026-W53\n- 09:05 hello\n- 09:05 hello\n");

  // Another writer made the note between the look and the header: no
  // second header, the line still goes in.
  const std::string day = vault_ + "/inbox/quick-2027-01-03.md";
  ScriptedInserter racing;
  // Stands in for a second writer at the worst moment. Just before an exclusive open of `path` it
  // writes the file, so the real open then fails because the note exists, and the appender has to
  // carry on with the insert instead of reporting an error.
  struct RacingFs : platform::FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::string path;
    std::expected<std::unique_ptr<platform::File>, platform::Error> open(
        const std::string& p, const platform::OpenOptions& o) override {
      if (p == path && o.exclusive) writeFile(p, "# Theirs\n");
      return FileSystemWrapper::open(p, o);
    }
  } racingFs(platform::FileSystem::posix());
  // Until this is set the path is empty and no open of a real file is disturbed.
  racingFs.path = day;
  EXPECT_EQ(QuickNoteVaultAppender(vault_, racing, racingFs)
                .append("- 10:00 x", D::periodicNote("inbox/quick-2027-01-03.md", "2027-01-03"),
                        std::nullopt),
            day);
  EXPECT_EQ(readFile(day), "# Theirs\n- 10:00 x\n");
}

TEST_F(VaultAppenderTest, AFolderThatCannotBeMadeFailsTheCreate) {
  // A plain file in the folder's place makes creation fail even for root, which a folder without
  // write permission would not.
  writeFile(vault_ + "/inbox", "a file where the folder should be");
  const auto failed = append(D::periodicNote("inbox/quick-2027-01-03.md", "2027-01-03"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, E::Kind::periodicNoteCreateFailed);
  EXPECT_EQ(failed.error().path, vault_ + "/inbox/quick-2027-01-03.md");
  // The inserter must not run once the note could not be made.
  EXPECT_TRUE(inserter_.calls.empty());
}

TEST_F(VaultAppenderTest, InserterFailuresMapToVaultErrors) {
  const std::string pinned = vault_ + "/Inbox.md";
  writeFile(pinned, "");
  // One and the same program error is used for the next three appends; what the appender makes of
  // it depends on the kind of destination and on whether the note is still there.
  const ClientError notFound = ClientError::failed("not_found", 4, "no note");
  // The note still exists: a write failure, not a missing note.
  inserter_.failure = notFound;
  EXPECT_EQ(append(D::pinnedNote("Inbox.md")),
            std::unexpected(E::insertFailed(pinned, "not_found (exit 4): no note")));
  // The note went away meanwhile.
  inserter_.before = [](const std::string& p) { fs::remove(p); };
  // The hook removes the note after the appender has seen it, so the second look, made after the
  // failure, finds it gone and the answer changes from insertFailed to pinnedNoteMissing.
  EXPECT_EQ(append(D::pinnedNote("Inbox.md")), std::unexpected(E::pinnedNoteMissing(pinned)));
  inserter_.before = nullptr;
  // The appender makes a periodic note itself before it inserts, so not_found stays a write
  // failure here.
  EXPECT_EQ(append(D::periodicNote("quick-2027-01-03.md", "2027-01-03")).error().kind,
            E::Kind::insertFailed);
  // An error that is already a vault error passes through unchanged, with no path or detail added.
  inserter_.failure = E::vaultNotConfigured();
  EXPECT_EQ(append(D::periodicNote("quick-2027-01-03.md", "2027-01-03")),
            std::unexpected(E::vaultNotConfigured()));
  // Plain text becomes the detail of insertFailed, next to the full path of the note.
  inserter_.failure = std::string("disk on fire");
  EXPECT_EQ(append(D::periodicNote("quick-2027-01-03.md", "2027-01-03")),
            std::unexpected(E::insertFailed(vault_ + "/quick-2027-01-03.md", "disk on fire")));
}

TEST(QuickNoteDeliveryMappingTest, ReasonsAndSentences) {
  EXPECT_EQ(QuickNoteDeliveryMapping::describe(ClientError::unavailable("/opt/klovi")),
            "the klovi delivery CLI is not available at /opt/klovi");
  EXPECT_EQ(QuickNoteDeliveryMapping::describe(ClientError::failed("config", 3, "bad profile")),
            "config (exit 3): bad profile");
  EXPECT_EQ(QuickNoteDeliveryMapping::describe(ClientError::timedOut()), "the delivery timed out");

  const Wording folder(Wording::Kind::folder);
  struct Row {
    E error;
    const char* inFolder;
    const char* elsewhere;
  };
  // The details "EACCES" and "x" appear in none of the sentences: they are kept out of what the
  // user reads. A path is shown for a missing note and a failed create, but not for a failed
  // write.
  const Row rows[] = {
      {E::pinnedNoteMissing("/v/Inbox.md"), "The pinned note doesn't exist: /v/Inbox.md",
       "The pinned note doesn't exist: /v/Inbox.md"},
      {E::periodicNoteCreateFailed("/v/q.md", "EACCES"),
       "Couldn't create the note in your folder at /v/q.md.",
       "Couldn't create the note in your vault at /v/q.md."},
      {E::insertFailed("/v/q.md", "x"),
       "Couldn't write to your folder. Check that Klovi can reach it.",
       "Couldn't write to your vault. Check that Klovi can reach it."},
      {E::vaultNotConfigured(), "Choose your folder in Klovi first, then try again.",
       "Choose your vault in Klovi first, then try again."},
      {E::notAVaultDestination(),
       "In the Quick Notes settings, choose a destination in your folder first.",
       "In the Quick Notes settings, choose a destination in your vault first."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.message(folder), r.inFolder);
    // Only the folder wording says "folder"; the other three kinds share the vault sentence, even
    // those that name no vault.
    for (Wording::Kind other :
         {Wording::Kind::vault, Wording::Kind::appleNotes, Wording::Kind::notion}) {
      EXPECT_EQ(r.error.message(Wording(other)), r.elsewhere);
    }
  }
}

// Quick notes through the real delivery program into a real vault.
class VaultNoteInsertionTest : public testing::QuickNoteHomeTest {
 protected:
  // The base class has set up the paths and made the vault by now. The settings file names that
  // vault and is the one inserterParams points the inserter at.
  VaultNoteInsertionTest() { writeFile(settings_, "export KLOVI_NOTES_DIR=\"" + vault_ + "\"\n"); }
  QuickNoteDeliveryInserter inserter(std::string cli = KLOVI_CLI_BINARY, double timeout = 30) {
    QuickNoteDeliveryInserter::Params p = inserterParams(std::move(cli), timeout);
    // Ids count up from QN-1 over the whole test, across inserters, so the third insert is QN-3.
    // The lambda holds the fixture, which must outlive the inserter.
    p.newID = [this] { return "QN-" + std::to_string(++ids_); };
    // The qualified name is needed because the inserter declared in this class hides the base's
    // overload.
    return QuickNoteHomeTest::inserter(std::move(p));
  }
  std::expected<std::string, E> append(QuickNoteDeliveryInserter& with, const D& destination,
                                       const std::string& line) {
    // The moment is 2027-01-03 08:05 UTC, the day the daily note is named for. It is the same for
    // each append, whatever time the line itself carries.
    return QuickNoteVaultAppender(vault_, with, platform::FileSystem::posix())
        .append(line, destination, platform::fromUnixSeconds(1798963500));
  }
  // `profile` has to be one of the two ids defined here: "notes" goes to Apple Notes, "md" to a
  // Markdown folder that is the vault. The file sits under home_, and a later call replaces it.
  void routeQuickNotesTo(const std::string& profile) {
    writeFile(home_ + "/.config/klovi/destinations.json",
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
              R"("config":{"account_id":"a","folder_id":"f"}},)"
              R"({"profile_id":"md","connector":"markdown_folder","config":{"folder_path":")" +
                  vault_ + R"("}}],"defaults":{"quick-note":")" + profile + R"("}})");
  }
};

TEST_F(VaultNoteInsertionTest, DailyAndPinnedNotesReceiveTheirLines) {
  QuickNoteDeliveryInserter real = inserter();
  const D day = D::periodicNote("inbox/quick-2027-01-03.md", "2027-01-03");
  ASSERT_EQ(append(real, day, "- 09:05 buy milk"), vault_ + "/inbox/quick-2027-01-03.md");
  ASSERT_EQ(append(real, day, "- 09:10 call the bank"), vault_ + "/inbox/quick-2027-01-03.md");
  const std::string note = readFile(vault_ + "/inbox/quick-2027-01-03.md");
  // Searching backwards from position 0 can match only at the start, so this checks that the note
  // begins with the header.
  EXPECT_EQ(note.rfind("# Quick notes — 2027-01-03\n", 0), 0u) << note;
  EXPECT_LT(note.find("- 09:05 buy milk"), note.find("- 09:10 call the bank")) << note;
  // The search starts at 1 to step over the header at 0; a hit would be a second one.
  EXPECT_EQ(note.find("# Quick notes", 1), std::string::npos) << note;

  writeFile(vault_ + "/Inbox.md", "# Inbox\n\nMy own line.\n");
  // A default that leads to a Markdown folder must not block a vault append, unlike the Apple
  // Notes default in the next test.
  routeQuickNotesTo("md");
  ASSERT_EQ(append(real, D::pinnedNote("Inbox.md"), "- 09:15 pinned"), vault_ + "/Inbox.md");
  const std::string pinned = readFile(vault_ + "/Inbox.md");
  EXPECT_EQ(pinned.rfind("# Inbox\n\nMy own line.\n", 0), 0u) << pinned;
  // The program dates an entry that lands in a note without its day.
  EXPECT_NE(pinned.find("09:15 pinned\n"), std::string::npos) << pinned;
  // Two daily lines and the pinned one make three inserts, hence QN-3.
  EXPECT_TRUE(fs::exists(state_ + "/delivery/artifacts/QN-3.json"));
}

TEST_F(VaultNoteInsertionTest, QuickNotesRoutedElsewhereAreNeverHandedToTheProgram) {
  routeQuickNotesTo("notes");
  writeFile(vault_ + "/Inbox.md", "");
  // A program that does not exist would answer unavailable if it ran.
  QuickNoteDeliveryInserter absent = inserter(dir_ / "no-such-klovi");
  // The pinned note exists and the vault is set, so the routing alone is what refuses the entry.
  EXPECT_EQ(append(absent, D::pinnedNote("Inbox.md"), "- x"),
            std::unexpected(E::insertFailed(vault_ + "/Inbox.md",
                                            "quick notes are configured to go to Apple Notes, so "
                                            "this entry was not written to a vault file")));
  EXPECT_EQ(readFile(vault_ + "/Inbox.md"), "");
}

TEST_F(VaultNoteInsertionTest, AnAbsentOrStalledProgramIsAWriteFailure) {
  writeFile(vault_ + "/Inbox.md", "");
  QuickNoteDeliveryInserter absent = inserter(dir_ / "no-such-klovi");
  EXPECT_EQ(append(absent, D::pinnedNote("Inbox.md"), "- x"),
            std::unexpected(E::insertFailed(
                vault_ + "/Inbox.md",
                "the klovi delivery CLI is not available at " + (dir_ / "no-such-klovi"))));

  const std::string stalled = dir_ / "stalled-klovi";
  // With exec the shell becomes the sleep, so the process that has to be stopped at the timeout is
  // the sleeping one and no child stays behind.
  writeFile(stalled, "#!/bin/sh\nexec sleep 600\n");
  // writeFile makes an ordinary file, which could not be run without this.
  ASSERT_EQ(::chmod(stalled.c_str(), 0755), 0);
  // The limit of 0.2 seconds is far below the 600 of the sleep, so the test ends quickly and
  // cannot pass by the program finishing.
  QuickNoteDeliveryInserter slow = inserter(stalled, 0.2);
  EXPECT_EQ(append(slow, D::pinnedNote("Inbox.md"), "- x"),
            std::unexpected(E::insertFailed(vault_ + "/Inbox.md", "the delivery timed out")));
  // Neither the absent nor the stalled program may leave part of an entry behind.
  EXPECT_EQ(readFile(vault_ + "/Inbox.md"), "");
}

}  // namespace
}  // namespace klovi::voice
