// Committing the destination step's choice over real settings,
// destinations and remembered-places files under a temporary home: what
// each kind writes, the reuse and pruning of profiles, the repair, every
// refusal leaving both files byte for byte, and a writer killed at each
// of its writes leaving each file whole for the next Continue to repair.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "destination_step_home.h"
#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/remembered_places.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using delivery::DestinationProfileStore;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using Kind = DestinationStep::Kind;
using Mode = DestinationStep::FolderMode;

// Dies by SIGKILL just before its nth change to the disk: a file write or
// sync, a rename, a link or an unlink.
class DyingFileSystem final : public platform::FileSystemWrapper {
 public:
  // dieAt counts from 1. The counter is raised before it is compared, so 0 is never met and the
  // process runs to its end.
  DyingFileSystem(platform::FileSystem& target, int dieAt)
      : FileSystemWrapper(target), dieAt_(dieAt) {}

  void change() {
    // The signal comes before the call is passed on, so the first n - 1 changes are on disk and
    // the nth is not. SIGKILL cannot be caught, so no destructor or cleanup code runs, as in a
    // real crash of the process.
    if (++changes_ == dieAt_) ::raise(SIGKILL);
  }

  // Reports to the file system's own counter, so writes to different files are numbered in one
  // sequence along with the renames and links.
  class DyingFile final : public platform::FileWrapper {
   public:
    DyingFile(std::unique_ptr<platform::File> file, DyingFileSystem& owner)
        : FileWrapper(std::move(file)), owner_(owner) {}
    std::expected<void, platform::Error> write(std::string_view data) override {
      // Counted per call: a file written in two pieces offers two points to die at, the second
      // with the first piece already written.
      owner_.change();
      return FileWrapper::write(data);
    }
    std::expected<void, platform::Error> sync() override {
      owner_.change();
      return FileWrapper::sync();
    }

   private:
    // A reference, so the file system has to outlive each file it hands out.
    DyingFileSystem& owner_;
  };

  std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    // Opening is not counted, even when it creates the file; only what is then done through the
    // returned handle is.
    auto file = FileSystemWrapper::open(path, options);
    if (!file) return file;
    return std::make_unique<DyingFile>(std::move(*file), *this);
  }
  std::expected<platform::TempFile, platform::Error> createTempFile(
      const std::string& directory, const std::string& prefix) override {
    auto temp = FileSystemWrapper::createTempFile(directory, prefix);
    if (!temp) return temp;
    // Only the handle is replaced. The rest of the result goes back as the real file system filled
    // it in, so the caller can still rename or remove the file.
    temp->file = std::make_unique<DyingFile>(std::move(temp->file), *this);
    return temp;
  }
  std::expected<std::unique_ptr<platform::File>, platform::Error> createUnnamedFile(
      const std::string& directory, std::uint32_t mode) override {
    auto file = FileSystemWrapper::createUnnamedFile(directory, mode);
    if (!file) return file;
    // Unnamed files are wrapped too; otherwise their writes would go uncounted and no run would
    // stop there.
    return std::make_unique<DyingFile>(std::move(*file), *this);
  }
  std::expected<void, platform::Error> rename(const std::string& from,
                                              const std::string& to) override {
    change();
    return FileSystemWrapper::rename(from, to);
  }
  std::expected<void, platform::Error> replace(const std::string& from,
                                               const std::string& to) override {
    // Dying here leaves the new content complete under its temporary name and the old file still
    // in place.
    change();
    return FileSystemWrapper::replace(from, to);
  }
  std::expected<void, platform::Error> link(const std::string& existing,
                                            const std::string& newPath) override {
    change();
    return FileSystemWrapper::link(existing, newPath);
  }
  std::expected<void, platform::Error> unlink(const std::string& path) override {
    change();
    return FileSystemWrapper::unlink(path);
  }

 private:
  int dieAt_;
  int changes_ = 0;
};

// A step over `home` staged for the append-mode folder `folder`.
void stageFolder(DestinationStep& step, const std::string& folder) {
  step.selectedKind = Kind::markdownFolder;
  step.selectedFolder = folder;
  step.folderMode = Mode::append;
  step.appendNoteName = "Meetings.md";
}

// args: home, folder, the change to die at (0: never). Exit 0 when the
// commit succeeded, 1 when it failed.
int commitDyingAt(const std::vector<std::string>& args) {
  // The third argument arrives as text and becomes the change to die at; at() throws when an
  // argument is missing.
  DyingFileSystem fs(platform::FileSystem::posix(), std::stoi(args.at(2)));
  // HOME is the parent's temporary home, so the child works on the very files the parent inspects
  // afterwards.
  platform::FixedEnvironment env({{"HOME", args.at(0)}}, args.at(0));
  platform::ManualClock clock;
  platform::OfflineHttpClient http;
  // A seed of its own per run: a killed run's temporary names stay behind.
  platform::SeededRandom random(1000 + std::stoi(args.at(2)));
  platform::Services sys{fs, env, clock, http, random};
  auto refusals = library::RefusalLog::writingTo(stderr);
  DestinationStep::Setup setup;
  // An empty set is an answer, "no profile is in use", unlike the nullopt of noOutbox below, which
  // says the outbox could not be read.
  setup.outboxProfileIds = [] {
    return std::optional<std::set<std::string>>(std::set<std::string>{});
  };
  DestinationStep step(sys, refusals, AppEnvironment("/r", args.at(0) + "/state", args.at(0)), {},
                       std::move(setup));
  stageFolder(step, args.at(1));
  auto done = step.commit();
  // The parent adds the child's error line to its failure message, so the reason for a refused
  // commit is printed where it can be read.
  if (!done) std::fprintf(stderr, "%s\n", DestinationStep::userText(done.error()).c_str());
  return done ? 0 : 1;
}

// A namespace-scope constant, so its initialiser registers the role during start-up, before the
// child looks for it.
const bool kRoles = klovi::testing::addChildRoles({{"destination-commit-dying-at", commitDyingAt}});

class DestinationStepCommitTest : public DestinationStepHome {
 protected:
  DestinationStep step(DestinationStep::Setup setup = noOutbox()) {
    return makeStep(std::move(setup));
  }
  static DestinationStep::Setup noOutbox() {
    DestinationStep::Setup setup;
    // The optional is empty, meaning the outbox gave no answer. Steps made without a setup of
    // their own therefore prune no profile.
    setup.outboxProfileIds = [] { return std::optional<std::set<std::string>>(); };
    return setup;
  }
  DestinationProfileStore stored() {
    auto decoded = delivery::SchemaCodec::decode<DestinationProfileStore>(readFile(store()));
    EXPECT_TRUE(decoded) << readFile(store());
    // EXPECT does not stop the test, so an undecodable file gives an empty store here and the
    // caller carries on to its own checks.
    return decoded ? *decoded : DestinationProfileStore{};
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& p : stored().profiles) out.push_back(p.profileId);
    return out;
  }
  std::string meeting() { return stored().defaults.at("meeting"); }
  delivery::DestinationProfile profileOnMeeting() {
    // The store is held in a local because profile() returns a pointer into it; the profile is
    // then copied out before the local goes.
    const auto s = stored();
    const auto* p = s.profile(s.defaults.at("meeting"));
    EXPECT_NE(p, nullptr);
    return p ? *p : delivery::DestinationProfile{};
  }
  void expectAllRoutesOn(const std::string& id) {
    const auto s = stored();
    for (const char* route : {"meeting", "quick-note", "import"})
      EXPECT_EQ(s.defaults.at(route), id);
  }
  std::string obsidianProfile(const std::string& id, const std::string& vault) {
    // The id and path are pasted in without escaping, so they must hold no quote or backslash.
    return R"({"profile_id":")" + id +
           R"(","connector":"obsidian","display_name":"Obsidian vault","config":{"vault_path":")" +
           vault + R"("}})";
  }
};

TEST_F(DestinationStepCommitTest, AFirstFolderCommitCarriesAWorkingLegacyVault) {
  // The settings name a working vault while no stored profile describes it: the legacy setup that
  // the first commit has to carry over.
  writeFile(configEnv(), "export KLOVI_NOTES_DIR=\"" + vault_ + "\"\n");
  auto s = step();
  stageFolder(s, "  " + folder_ + " \n");
  s.appendNoteName = " Team.md ";
  ASSERT_TRUE(s.commit());

  // The commit writes the trimmed values back to the step, so what the step shows afterwards is
  // what was saved.
  EXPECT_EQ(s.selectedFolder, folder_);
  EXPECT_EQ(s.appendNoteName, "Team.md");
  // The existing line is rewritten in place. A second export of the same variable would leave two
  // answers in the file.
  EXPECT_EQ(readFile(configEnv()), "export KLOVI_NOTES_DIR=\"" + folder_ + "\"\n");
  // The missing note is created with a heading taken from its name without ".md", so Team.md
  // begins with "# Team".
  EXPECT_EQ(readFile(folder_ + "/Team.md"), "# Team\n");
  const auto ids = this->ids();
  ASSERT_EQ(ids.size(), 2u);
  // The old vault is stored first under a fixed id, and the choice comes after it. All the routes
  // point at the choice, so the vault is kept without being used.
  EXPECT_EQ(ids[0], "obsidian-default");
  expectAllRoutesOn(ids[1]);
  // Keeps the decoded store alive while chosen points into it.
  const auto saved = stored();
  const auto* chosen = saved.profile(ids[1]);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->displayName, "Meeting notes folder");
  EXPECT_EQ(chosen->configString("mode"), "append");
  EXPECT_EQ(chosen->configString("append_note"), "Team.md");
  // The place left and the place chosen are remembered.
  EXPECT_EQ(RememberedPlaces::entry(services_.fs, store(), Kind::obsidian)->vaultPath, vault_);
  EXPECT_EQ(RememberedPlaces::entry(services_.fs, store(), Kind::markdownFolder)->folderPath,
            folder_);
  // The step now stands satisfied.
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
}

TEST_F(DestinationStepCommitTest, WithoutAUsableLegacyVaultOnlyTheChoiceIsWritten) {
  auto s = step();
  // selectedKind is not set here: a new step stands on Obsidian, so choosing a vault is enough.
  s.vault.selectedVault = vault_;
  // work() leads to the same writes as commit(), which the other tests call directly.
  ASSERT_TRUE(s.work());
  ASSERT_EQ(ids().size(), 1u);
  expectAllRoutesOn(ids()[0]);
  EXPECT_EQ(stored().profiles[0].configString("vault_path"), vault_);
  EXPECT_EQ(readFile(configEnv()), "export KLOVI_NOTES_DIR=\"" + vault_ + "\"\n");

  // The same place again reuses its profile.
  auto again = step();
  again.selectedKind = Kind::obsidian;
  again.vault.selectedVault = vault_;
  ASSERT_TRUE(again.commit());
  // The second commit finds the stored profile of the same place and adds none, so repeating a
  // choice does not make the list grow.
  EXPECT_EQ(ids().size(), 1u);
}

TEST_F(DestinationStepCommitTest, APickerBuiltProfileNothingUsesIsPrunedOnlyWhenBothSourcesAnswer) {
  auto first = step();
  stageFolder(first, folder_);
  // Overrides the append mode that stageFolder has just set, so the profile is a plain create-mode
  // folder.
  first.folderMode = Mode::create;
  ASSERT_TRUE(first.commit());
  // Taken before the switch, because meeting() names the vault from the next commit on.
  const std::string folderId = meeting();

  // The outbox cannot be read: the folder profile stays.
  auto keep = step();
  keep.vault.selectedVault = vault_;
  ASSERT_TRUE(keep.commit());
  EXPECT_EQ(ids().size(), 2u);

  // Both answer and neither names it: it goes.
  DestinationStep::Setup answering;
  // Now the optional holds a value, an empty set, which is the answer that allows pruning.
  answering.outboxProfileIds = [] {
    return std::optional<std::set<std::string>>(std::set<std::string>{});
  };
  auto prune = step(std::move(answering));
  prune.vault.selectedVault = vault_;
  ASSERT_TRUE(prune.commit());
  // Only the vault's profile is left, and it is the one the meeting route names: the profile in
  // force is never among those pruned.
  EXPECT_EQ(ids(), std::vector<std::string>{meeting()});
  EXPECT_NE(meeting(), folderId);
}

TEST_F(DestinationStepCommitTest, AppleNotesKeepsStoredNamesAndPointsAtTheLocalFolder) {
  writeStore(
      {R"({"profile_id":"n","connector":"apple_notes","display_name":"Apple Notes","config":{"account_id":"acc","account_name":"iCloud","folder_id":"f","folder_name":"Work","append_mode":"periodic"}})"},
      "n");
  auto s = step();
  s.selectedKind = Kind::appleNotes;
  // The ids are those of the stored profile, but both names are empty, as after a pick made
  // without reading the names again. The commit has to fill them in from the stored profile.
  s.notesSelection = DestinationStep::NotesSelection{"acc", "", "f", "", false, "note", " Inbox "};
  ASSERT_TRUE(s.commit()) << DestinationStep::userText(s.commit().error());
  // Apple Notes has no folder on disk, yet the settings need one, so the commit creates this
  // folder under the home directory and points at it.
  const std::string local = home_ + "/Documents/Klovi";
  EXPECT_TRUE(fs::is_directory(local));
  EXPECT_EQ(readFile(configEnv()), "export KLOVI_NOTES_DIR=\"" + local + "\"\n");
  const auto profile = profileOnMeeting();
  EXPECT_EQ(profile.configString("account_name"), "iCloud");
  EXPECT_EQ(profile.configString("folder_name"), "Work");
  // The title is trimmed when written, " Inbox " becoming "Inbox", although a captured draft keeps
  // the spaces.
  EXPECT_EQ(profile.configString("append_note_title"), "Inbox");
}

TEST_F(DestinationStepCommitTest, NotionIdsAreWrittenCanonicalAndUnknownModesPeriodic) {
  DestinationStep::Setup setup = noOutbox();
  // Without this the step would refuse the selection as it does in the refusal table below, where
  // Notion is switched off.
  setup.notionEnabled = [] { return true; };
  auto s = step(std::move(setup));
  s.selectedKind = Kind::notion;
  // Uppercase ids without dashes. They are stored in lowercase and grouped 8-4-4-4-12, so one page
  // pasted in two spellings ends up as one id.
  s.notionSelection = DestinationStep::NotionSelection{"0123456789ABCDEF0123456789ABCDEF",
                                                       "Team",
                                                       "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
                                                       "",
                                                       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                                       "fortnightly",
                                                       ""};
  ASSERT_TRUE(s.commit());
  const auto profile = profileOnMeeting();
  // The reference ends in the canonical workspace id, so it depends on the same normalising as the
  // ids in the config.
  EXPECT_EQ(profile.credentialRef, "com.brenlow.klovi.notion.01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(profile.configString("parent_page_id"), "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb");
  EXPECT_EQ(profile.configString("data_source_id"), "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa");
  EXPECT_EQ(profile.configString("append_mode"), "periodic");
  EXPECT_EQ(profile.configString("workspace_name"), "Team");
  // The empty page title is left out of the config and not stored as an empty string.
  EXPECT_FALSE(profile.config.contains("page_title"));
}

TEST_F(DestinationStepCommitTest, NothingStagedRepairsTheSettingsAlone) {
  writeStore(
      {R"({"profile_id":"m","connector":"markdown_folder","display_name":"Meeting notes folder","config":{"folder_path":")" +
       folder_ + R"(","mode":"create","filename_pattern":"{title}"}})"},
      "m");
  // The settings point at the vault while the stored meeting destination is the folder, so the two
  // files disagree.
  writeFile(configEnv(), "export KLOVI_NOTES_DIR=\"" + vault_ + "\"\n");
  const std::string before = readFile(store());
  // Nothing is chosen on this new step. The commit takes the folder from the stored profile and
  // corrects the settings to match it.
  ASSERT_TRUE(step().commit());
  EXPECT_EQ(readFile(configEnv()), "export KLOVI_NOTES_DIR=\"" + folder_ + "\"\n");
  // The store was right already and keeps its exact bytes, and no place was chosen, so none is
  // remembered either.
  EXPECT_EQ(readFile(store()), before);
  EXPECT_FALSE(fs::exists(RememberedPlaces::documentPath(store())));
  // Ready now: nothing left to repair.
  auto error = step().commit();
  ASSERT_FALSE(error);
  EXPECT_EQ(std::get<DestinationError>(error.error()),
            DestinationError(DestinationError::Kind::noSelection));
}

TEST_F(DestinationStepCommitTest, EveryRefusalLeavesBothFilesByteForByte) {
  // No notes folder is named here, so a commit that wrote the settings before refusing would leave
  // an extra line behind.
  const std::string settings = "export OTHER=\"1\"\n";
  const std::string validStore = R"({"v":1,"profiles":[)" + obsidianProfile("o", vault_) +
                                 R"(],"defaults":{"meeting":"o","quick-note":"o","import":"o"}})";
  // world changes the files on disk before the step is made, and stage then makes the choice on
  // that step. A case uses either one or both.
  struct Case {
    const char* what;
    std::function<void(DestinationStep&)> stage;
    std::function<void()> world;
    DestinationError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"a folder through a link", [&](DestinationStep& s) { stageFolder(s, dir_ / "linked"); },
       [&] { fs::create_directory_symlink(folder_, dir_ / "linked"); },
       DestinationError::Kind::symlinkedFolderPath},
      {"a missing folder", [&](DestinationStep& s) { stageFolder(s, dir_ / "gone"); }, [] {},
       DestinationError::Kind::missingFolder},
      {"an occupied append note", [&](DestinationStep& s) { stageFolder(s, folder_); },
       [&] { fs::create_directory(folder_ + "/Meetings.md"); },
       DestinationError::Kind::badAppendNote},
      {"a bad append note name",
       [&](DestinationStep& s) {
         stageFolder(s, folder_);
         s.appendNoteName = "Meetings.txt";
       },
       [] {}, DestinationError::Kind::badAppendNote},
      {"an unreadable destinations file", [&](DestinationStep& s) { stageFolder(s, folder_); },
       [&] { writeFile(store(), "{not json"); }, DestinationError::Kind::storeUnreadable},
      {"a linked destinations file", [&](DestinationStep& s) { stageFolder(s, folder_); },
       [&] {
         // The linked file is itself a valid store, so the refusal can only come from the link and
         // not from the content.
         writeFile(dir_ / "real.json", validStore);
         fs::remove(store());
         fs::create_symlink(dir_ / "real.json", store());
       },
       DestinationError::Kind::storeUnreadable},
      {"a bad pinned note title",
       [&](DestinationStep& s) {
         s.selectedKind = Kind::appleNotes;
         s.notesSelection =
             DestinationStep::NotesSelection{"a", "", "f", "", false, "note", " \t "};
       },
       [] {}, DestinationError::Kind::badPinnedNoteTitle},
      {"no Notes account",
       [&](DestinationStep& s) {
         s.selectedKind = Kind::appleNotes;
         // Neither an account id nor an account name is given; the folder id alone does not make a
         // usable pick.
         s.notesSelection = DestinationStep::NotesSelection{"", "", "f", "", false, "periodic", ""};
       },
       [] {}, DestinationError::Kind::noNotesAccount},
      {"Notion switched off",
       [&](DestinationStep& s) {
         s.selectedKind = Kind::notion;
         s.notionSelection = DestinationStep::NotionSelection{};
       },
       [] {}, DestinationError::Kind::noNotionTable},
      {"no folder", [&](DestinationStep& s) { s.selectedKind = Kind::markdownFolder; }, [] {},
       DestinationError::Kind::noFolderSelected},
  };
  for (const auto& c : cases) {
    // The first lines undo what an earlier case left behind. Removing a link removes the link
    // itself, so folder_ behind "linked" stays.
    fs::remove_all(dir_ / "linked");
    fs::remove_all(folder_ + "/Meetings.md");
    // Removed and not just overwritten, because an earlier case leaves a link here and a write
    // could go through it to real.json.
    fs::remove(store());
    writeFile(store(), validStore);
    writeFile(configEnv(), settings);
    // Runs after the valid files are in place, so a case can damage or replace the store.
    c.world();
    // Read after world, so the check is that the commit leaves even a broken store exactly as it
    // found it.
    const std::string storeBefore = readFile(store());
    auto s = step();
    c.stage(s);
    auto refused = s.commit();
    ASSERT_FALSE(refused) << c.what;
    // Checked before the std::get below, which throws when the error is of another type.
    ASSERT_TRUE(std::holds_alternative<DestinationError>(refused.error())) << c.what;
    EXPECT_EQ(std::get<DestinationError>(refused.error()).kind(), c.kind) << c.what;
    EXPECT_EQ(readFile(configEnv()), settings) << c.what;
    EXPECT_EQ(readFile(store()), storeBefore) << c.what;
    // A rejected note name must not leave a file of that name in the folder.
    EXPECT_FALSE(fs::exists(folder_ + "/Meetings.txt")) << c.what;
  }
  // The linked file's text names why.
  fs::remove(store());
  // real.json is still there from the linked case in the table, so the link has a valid target
  // again.
  fs::create_symlink(dir_ / "real.json", store());
  // The commit runs in a lambda on a step of its own, and the error is returned by value, so it
  // remains usable after that step is gone.
  EXPECT_EQ(std::get<DestinationError>([&] {
              auto s = step();
              stageFolder(s, folder_);
              return s.commit().error();
            }())
                .detail(),
            store() + " is a link or a special file rather than a regular file");
}

TEST_F(DestinationStepCommitTest, AWriterKilledAtAnyWriteLeavesWholeFilesAndContinueRepairs) {
  const std::string settings = "export OTHER=\"1\"\n";
  const std::string initial = R"({"v":1,"profiles":[)" + obsidianProfile("o", vault_) +
                              R"(],"defaults":{"meeting":"o","quick-note":"o","import":"o"}})";
  // Zero doubles as "no run has finished yet" and is what keeps the loop going.
  int finishedAt = 0;
  // Each round dies one change later than the one before. If a commit made 12 changes, rounds 1 to
  // 12 would be killed and round 13 would finish and end the loop. The limit of 200 keeps a commit
  // that never finishes from looping for ever.
  for (int n = 1; n < 200 && finishedAt == 0; ++n) {
    // Both files and the note go back to their first state, so each child starts the same work and
    // n means the same change each time.
    writeFile(configEnv(), settings);
    writeFile(store(), initial);
    fs::remove(folder_ + "/Meetings.md");
    auto child = klovi::testing::ChildProcess::inRole("destination-commit-dying-at",
                                                      {home_, folder_, std::to_string(n)});
    const int status = child.wait();
    if (status == 0) {
      finishedAt = n;
    } else {
      // A child killed by the signal is reported as 128 plus its number, 137 here. An exit of 1
      // would mean the commit was refused, which is a failure of the test and not a planned death.
      ASSERT_EQ(status, 128 + SIGKILL) << n << ": " << child.readErrLine();
    }
    // Each file is the old one or the new one, whole.
    const std::string env = readFile(configEnv());
    // The settings name no notes folder at first, so the new file is the old text with one line
    // added. Any other text would be a partial write.
    EXPECT_TRUE(env == settings || env == settings + "export KLOVI_NOTES_DIR=\"" + folder_ + "\"\n")
        << n << ": " << env;
    const auto text = readFile(store());
    auto decoded = delivery::SchemaCodec::decode<DestinationProfileStore>(text);
    // A cut-off store would not decode. The store and the settings are checked separately, since a
    // death between the two writes can leave one new and the other old.
    ASSERT_TRUE(decoded) << n << ": " << text;
    // Empty text is accepted because the child may die before the note has its content; a part of
    // the heading is not.
    const std::string note = readFile(folder_ + "/Meetings.md");
    EXPECT_TRUE(note.empty() || note == "# Meetings\n") << n;
    // Continue runs the whole commit again.
    auto s = step();
    // The same choice as the child's, made here over the ordinary file system on whatever state
    // the killed run left.
    stageFolder(s, folder_);
    ASSERT_TRUE(s.commit()) << n;
    // The line appears once, even when the child had already written it, so repeating the commit
    // does not add a second.
    EXPECT_EQ(readFile(configEnv()), settings + "export KLOVI_NOTES_DIR=\"" + folder_ + "\"\n");
    EXPECT_EQ(profileOnMeeting().configString("folder_path"), folder_);
    EXPECT_EQ(readFile(folder_ + "/Meetings.md"), "# Meetings\n");
  }
  // Finishing at round n means n - 1 rounds were killed, so at least three deaths were tried. This
  // also fails if no round finished, or if the changes were not being counted and the first child
  // simply succeeded.
  EXPECT_GT(finishedAt, 3);
}

}  // namespace
}  // namespace klovi::app
