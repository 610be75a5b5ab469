// The destination step's readiness over real destinations, settings and
// remembered-places files under a temporary home.
#include <gtest/gtest.h>

#include <filesystem>

#include "destination_step_home.h"
#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/remembered_places.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::writeFile;
using Kind = DestinationStep::Kind;
using Mirror = DestinationStep::ConfiguredMirror;

// These tests put the step's readiness and its configured and remembered queries over real files,
// then ask again after changing either the files or the step's public staging fields. The
// fixture's JSON helpers only build text, which takes effect once `writeStore` puts it in the
// destinations file; `notesDir` writes the separate settings file that carries KLOVI_NOTES_DIR.
// One step object is often asked several times in a test, so its answers have to follow the disk
// and the staged fields as they stand at each call. Staged values are compared with the stored
// profile, and any difference makes a ready destination need work again.
constexpr const char* kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";

class DestinationStepReadinessTest : public DestinationStepHome {
 protected:
  DestinationStep step() { return makeStep(); }
  // The path is written as given, so a test can pass one with a trailing slash or one that names a
  // plain file.
  void notesDir(const std::string& path) {
    writeFile(configEnv(), "KLOVI_NOTES_DIR=" + path + "\n");
  }
  // `config` is the inside of the config object, without its braces. `extra` goes after that
  // object closes, at profile level, and needs its own leading comma. Nothing is escaped, so a
  // quote or backslash in an argument would break the JSON.
  static std::string profile(const std::string& id, const std::string& connector,
                             const std::string& config, const std::string& extra = "") {
    return R"({"profile_id":")" + id + R"(","connector":")" + connector +
           R"(","display_name":"X","config":{)" + config + "}" + extra + "}";
  }
  std::string obsidian(const std::string& id, const std::string& vault) {
    return profile(id, "obsidian", R"("vault_path":")" + vault + R"(")");
  }
  // Here `extra` lands inside the config object, right after `folder_path`, unlike the `extra` of
  // `profile`. It must begin with a comma.
  std::string folder(const std::string& id, const std::string& extra = "") {
    return profile(id, "markdown_folder", R"("folder_path":")" + folder_ + R"(")" + extra);
  }
  // The pinned title "Inbox" and the lack of a folder name are what the staged Apple Notes
  // selections are compared with.
  std::string notes(const std::string& id) {
    return profile(
        id, "apple_notes",
        R"("account_id":"acc","folder_id":"f","append_mode":"note","append_note_title":"Inbox")");
  }
};

TEST_F(DestinationStepReadinessTest, NothingConfiguredNeedsWork) {
  auto s = step();
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  EXPECT_EQ(s.verify(), StepOutcome::needsWork());
  EXPECT_FALSE(s.continueEnabled());
  EXPECT_EQ(s.readyDestinationSummary(), std::nullopt);
  // A missing file still yields a profile, the Obsidian default, whereas an unreadable file yields
  // none.
  ASSERT_TRUE(s.configuredProfile());
  EXPECT_EQ(s.configuredProfile()->profileId, "obsidian-default");
  EXPECT_EQ(s.storePath(), store());
  EXPECT_TRUE(s.meetingDestinationIsObsidian());
  EXPECT_EQ(s.plannedLocalHome(), home_ + "/Documents/Klovi");
}

TEST_F(DestinationStepReadinessTest, AnUnreadableFileBlocksAndEveryQueryAnswersEmpty) {
  writeFile(store(), "{not json");
  auto s = step();
  const auto outcome = s.probe();
  ASSERT_EQ(outcome.kind, StepOutcome::Kind::blocked);
  // Only the two ends of the guidance are compared; the reason in the parentheses is left open and
  // printed on failure.
  EXPECT_TRUE(outcome.guidance.starts_with("Your destinations file can't be read ("))
      << outcome.guidance;
  EXPECT_TRUE(outcome.guidance.ends_with("Klovi won't overwrite a file it can't read."));
  // Continue stays enabled when the step is blocked, the opposite of the answer for a missing
  // file.
  EXPECT_TRUE(s.continueEnabled());
  EXPECT_EQ(s.configuredProfile(), std::nullopt);
  EXPECT_EQ(s.meetingDestinationSummary(), std::nullopt);
  EXPECT_EQ(s.configuredMirror(), std::nullopt);
  EXPECT_TRUE(s.obsidianProfileVaultPaths().empty());
  EXPECT_FALSE(s.hasAppleNotesDestination());
  // This answers true even though no profile could be read, so it can't tell an unreadable file
  // from an Obsidian destination. The resolution below can.
  EXPECT_TRUE(s.meetingDestinationIsObsidian());
  EXPECT_EQ(s.meetingDestinationResolution().kind,
            MeetingDestination::Resolution::Kind::unreadable);
}

TEST_F(DestinationStepReadinessTest, AVaultIsReadyOnlyOnceTheSettingsPointAtIt) {
  writeStore({obsidian("o", vault_)}, "o");
  // The vault itself is good; only the setting names another folder, and that alone keeps the step
  // from being ready.
  notesDir(folder_);
  auto s = step();
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  EXPECT_EQ(s.readyDestinationSummary(), std::nullopt);
  EXPECT_TRUE(s.continueEnabled());  // the commit repairs KLOVI_NOTES_DIR

  // The trailing slash must not count as a difference from the profile's vault path.
  notesDir(vault_ + "/");
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
  EXPECT_EQ(s.configuredMirror(), (Mirror{Kind::obsidian, vault_, {}, {}, {}, {}}));
  EXPECT_TRUE(s.continueEnabled());
  // Another vault picked: not ready until it is committed.
  s.vault.selectedVault = dir_ / "other";
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  // With the configured vault staged again, the kind is the only thing left that differs.
  s.vault.selectedVault = vault_;
  s.selectedKind = Kind::markdownFolder;
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  // A vault that lost its .obsidian folder is no vault.
  s.selectedKind.reset();
  s.vault.selectedVault.reset();
  // The profile and the setting still agree, so the missing folder is the sole cause. A commit
  // can't repair that, and Continue goes off, unlike with the wrong setting above.
  fs::remove(vault_ + "/.obsidian");
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  EXPECT_FALSE(s.continueEnabled());
}

TEST_F(DestinationStepReadinessTest, TheStagedFolderMustMatchTheProfile) {
  // The profile has no filename pattern, so the mirror below shows the default one.
  writeStore({folder("m", R"(,"mode":"append","append_note":"Log.md")")}, "m");
  notesDir(folder_);
  auto s = step();
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
  EXPECT_FALSE(s.meetingDestinationIsObsidian());
  EXPECT_EQ(s.configuredMirror(), (Mirror{Kind::markdownFolder,
                                          {},
                                          folder_,
                                          DestinationStep::FolderMode::append,
                                          "{date} {time} {title}",
                                          "Log.md"}));
  s.selectedKind = Kind::markdownFolder;
  s.selectedFolder = folder_;
  s.folderMode = DestinationStep::FolderMode::append;
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());  // append note differs
  s.appendNoteName = "Log.md";
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
  // The pattern is compared in append mode too: "{title}" differs from the default that the
  // profile falls back to.
  s.filenamePattern = "{title}";
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
}

TEST_F(DestinationStepReadinessTest, ContinueNeedsACompleteChoiceOrAReadyOne) {
  auto s = step();
  s.selectedKind = Kind::markdownFolder;
  // A path of spaces counts as no folder.
  s.selectedFolder = "   ";
  EXPECT_FALSE(s.continueEnabled());
  s.selectedFolder = folder_;
  EXPECT_TRUE(s.continueEnabled());

  s.selectedKind = Kind::appleNotes;
  s.notesSelection = DestinationStep::NotesSelection{"", "iCloud", "f", "", false, "periodic", ""};
  EXPECT_FALSE(s.continueEnabled());
  s.notesSelection->accountId = "acc";
  EXPECT_TRUE(s.continueEnabled());
  // Periodic mode was complete with an empty title; pinning to a note requires one, and a blank
  // doesn't do.
  s.notesSelection->appendMode = "note";
  s.notesSelection->appendNoteTitle = " ";
  EXPECT_FALSE(s.continueEnabled());

  s.selectedKind = Kind::notion;
  s.notionSelection =
      DestinationStep::NotionSelection{kWorkspace, "", kWorkspace, "", kWorkspace, "weekly", ""};
  EXPECT_FALSE(s.continueEnabled());  // Notion not offered
  s.setup.notionEnabled = [] { return true; };
  EXPECT_TRUE(s.continueEnabled());
  // The length is right at 31 + 1 = 32 characters, but "g" is no hex digit.
  s.notionSelection->pageID = std::string(31, 'a') + "g";
  EXPECT_FALSE(s.continueEnabled());

  s.selectedKind = Kind::obsidian;
  EXPECT_FALSE(s.continueEnabled());
  s.vault.selectedVault = vault_;
  EXPECT_TRUE(s.continueEnabled());
}

TEST_F(DestinationStepReadinessTest, AppleNotesNeedsAnExistingLocalFolder) {
  writeStore({notes("n")}, "n");
  auto s = step();
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  // A path that exists but is a file doesn't satisfy the step.
  writeFile(dir_ / "file", "x");
  notesDir(dir_ / "file");
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  notesDir(folder_);
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
  EXPECT_TRUE(s.hasAppleNotesDestination());
  EXPECT_EQ(s.configuredMirror(), (Mirror{Kind::appleNotes, {}, {}, {}, {}, {}}));
  // A pinned title staged with spaces matches the stored one.
  s.selectedKind = Kind::appleNotes;
  s.notesSelection = DestinationStep::NotesSelection{"acc", "", "f", "", false, "note", " Inbox "};
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
  // The profile stores no folder name, so an empty one matched and "Other" doesn't.
  s.notesSelection->folderName = "Other";
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
}

TEST_F(DestinationStepReadinessTest, ObsidianVaultsAreListedOnceInFileOrder) {
  // "/v/two" comes from a and again from c, f is no vault and d has an empty path. That leaves two
  // entries, in file order and not sorted.
  writeStore({obsidian("a", "/v/two"), folder("f"), obsidian("b", "/v/one"),
              obsidian("c", "/v/two"), obsidian("d", "")},
             "f");
  EXPECT_EQ(step().obsidianProfileVaultPaths(), (std::vector<std::string>{"/v/two", "/v/one"}));
}

TEST_F(DestinationStepReadinessTest, RememberedPlacesBecomeMirrorsAndSelections) {
  auto s = step();
  EXPECT_EQ(s.rememberedMirror(Kind::obsidian), std::nullopt);
  RememberedPlace folderPlace;
  folderPlace.folderPath = folder_;
  // No folder mode has this name, so the remembered mirror leaves the mode empty and doesn't fall
  // back to create.
  folderPlace.folderMode = "sideways";
  folderPlace.appendNote = "Log.md";
  RememberedPlaces::record(services_.fs, folderPlace, Kind::markdownFolder, store());
  RememberedPlaces::record(services_.fs, RememberedPlace{}, Kind::obsidian, store());
  RememberedPlace notion;
  notion.workspaceID = kWorkspace;
  notion.pageID = kWorkspace;
  notion.dataSourceID = kWorkspace;
  RememberedPlaces::record(services_.fs, notion, Kind::notion, store());

  EXPECT_EQ(s.rememberedMirror(Kind::markdownFolder),
            (Mirror{Kind::markdownFolder, {}, folder_, std::nullopt, std::nullopt, "Log.md"}));
  EXPECT_EQ(s.rememberedMirror(Kind::obsidian), std::nullopt);  // no vault path
  EXPECT_EQ(s.rememberedMirror(Kind::notion), (Mirror{Kind::notion, {}, {}, {}, {}, {}}));
  EXPECT_EQ(s.rememberedMirror(Kind::appleNotes), std::nullopt);
  ASSERT_TRUE(s.rememberedNotionSelection());
  // No append mode was recorded, and the selection fills in periodic.
  EXPECT_EQ(s.rememberedNotionSelection()->appendMode, "periodic");
}

// A configured summary gets defaults for what it lacks, while a remembered place leaves those
// fields empty.
TEST(DestinationStepMirrorTest, AFolderSummaryWithoutSettingsTakesTheDefaults) {
  MeetingDestinationSummary summary;
  summary.connectorId = "markdown_folder";
  summary.path = "/n";
  EXPECT_EQ(Mirror::of(summary), (Mirror{Kind::markdownFolder,
                                         {},
                                         "/n",
                                         DestinationStep::FolderMode::create,
                                         "{date} {time} {title}",
                                         "Meetings.md"}));
  // The path "/n" is still set on the summary, but a Notion mirror carries only its kind.
  summary.connectorId = "notion";
  EXPECT_EQ(Mirror::of(summary), (Mirror{Kind::notion, {}, {}, {}, {}, {}}));
}

TEST(DestinationStepPatternTest, PreviewAndProblem) {
  EXPECT_EQ(DestinationStep::patternProblem("{date} {title}"), std::nullopt);
  // An unknown name in braces is reported as a problem and not taken as literal text.
  EXPECT_TRUE(DestinationStep::patternProblem("{nope}"));
}

}  // namespace
}  // namespace klovi::app
