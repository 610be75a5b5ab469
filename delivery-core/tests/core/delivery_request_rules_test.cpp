/*
 * Checks how a delivery request finds its target note from the destination profile: which note is
 * the running one, which operations need a note named by the caller, and what path a named note
 * stands for. The first two are answered from the profile's settings alone. The third also needs a
 * file system to follow links and an environment to expand "~", so its tests use a fixture with
 * real folders, a link and a HOME of its own.
 */
#include "klovi/delivery/core/delivery_request_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/fixed_environment.h"
#include "support/file_connector_values.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using Rules = DeliveryRequestRules;
using testing::profileWith;

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

// Whitespace counts for the blank test but is not trimmed from the result: " \t" gives no note,
// while " Log.md" comes back with its leading space. A setting that is not a string is treated
// like an absent one.
TEST(DeliveryRequestRulesTest, RunningNoteIsAMarkdownFoldersNonBlankAppendNote) {
  struct Case {
    const char* name;
    DestinationProfile profile;
    std::optional<std::string> running;
  };
  const std::vector<Case> cases = {
      {"as written", profileWith(ConnectorType::markdownFolder, {{"append_note", text(" Log.md")}}),
       " Log.md"},
      {"blank", profileWith(ConnectorType::markdownFolder, {{"append_note", text(" \t")}}),
       std::nullopt},
      {"not a string",
       profileWith(ConnectorType::markdownFolder, {{"append_note", JSONValue::number(3)}}),
       std::nullopt},
      {"absent", profileWith(ConnectorType::markdownFolder, {}), std::nullopt},
      {"a vault's is not read", profileWith(ConnectorType::obsidian, {{"append_note", text("L")}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rules::runningNote(c.profile), c.running);
  }
}

// Only append to a markdown folder with a running note, and create, do without a target. The vault
// has an append_note too, but it is not read, so append still needs a target there. Replacing or
// updating needs one even where a running note is set.
TEST(DeliveryRequestRulesTest, WhichOperationsNeedATargetNote) {
  const DestinationProfile running =
      profileWith(ConnectorType::markdownFolder, {{"append_note", text("Log.md")}});
  const DestinationProfile folder = profileWith(ConnectorType::markdownFolder, {});
  const DestinationProfile vault =
      profileWith(ConnectorType::obsidian, {{"append_note", text("Log.md")}});
  const DestinationProfile notes = profileWith(ConnectorType::appleNotes, {});
  struct Case {
    DeliveryOperation operation;
    // Held by reference, so the profiles above must outlive the table.
    const DestinationProfile& profile;
    bool needed;
  };
  const std::vector<Case> cases = {
      {DeliveryOperation::create, folder, false},
      {DeliveryOperation::create, notes, false},
      {DeliveryOperation::append, running, false},
      {DeliveryOperation::append, folder, true},
      {DeliveryOperation::append, vault, true},
      {DeliveryOperation::append, notes, true},
      {DeliveryOperation::anchoredReplace, running, true},
      {DeliveryOperation::anchoredReplace, vault, true},
      {DeliveryOperation::targetedUpdate, running, true},
      {DeliveryOperation::targetedUpdate, notes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.operation)) + " to " +
                 std::string(rawValue(c.profile.connector)));
    EXPECT_EQ(Rules::needsTargetNote(c.operation, c.profile), c.needed);
  }
}

class TargetNoteTest : public ::testing::Test {
 protected:
  TargetNoteTest() {
    std::filesystem::create_directories(scratch_ / "notes");
    std::filesystem::create_directories(scratch_ / "vault/.obsidian");
    // The scratch path may itself lead through a link, so the expected paths are built from its
    // resolved form.
    root_ = std::filesystem::canonical(scratch_.path()).string();
    // A folder named through a link is taken where the link leads, as the
    // connectors take it.
    std::filesystem::create_directory_symlink(root_ + "/notes", root_ + "/linked");
    // Makes "~/vault" mean the scratch vault, whatever the home of the user running the tests.
    env_.set("HOME", root_);
  }

  std::string resolve(const std::string& note, const DestinationProfile& profile) {
    return Rules::resolveTargetNote(note, profile, fs_, env_);
  }

  testing::ScratchFolder scratch_;
  std::string root_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment env_;
};

// Neither note exists on disk; naming one needs just the folder. The folder's link is followed, so
// "Running note.md" in /linked becomes a path in /notes, and the vault's "~" is expanded from
// HOME.
TEST_F(TargetNoteTest, ARelativeNoteIsNamedInsideTheFolderOrVault) {
  const auto folder =
      profileWith(ConnectorType::markdownFolder, {{"folder_path", text(root_ + "/linked")}});
  const auto vault = profileWith(ConnectorType::obsidian, {{"vault_path", text("~/vault")}});
  EXPECT_EQ(resolve("Running note.md", folder), root_ + "/notes/Running note.md");
  EXPECT_EQ(resolve("Meetings/Weekly.md", vault), root_ + "/vault/Meetings/Weekly.md");
  EXPECT_EQ(Rules::destinationFolder(folder, fs_, env_), root_ + "/notes");
  EXPECT_EQ(Rules::destinationFolder(vault, fs_, env_), root_ + "/vault");
}

TEST_F(TargetNoteTest, AbsoluteNotesAndNotesOutsideFilesAreKept) {
  const auto folder =
      profileWith(ConnectorType::markdownFolder, {{"folder_path", text("~/notes")}});
  EXPECT_EQ(resolve("/elsewhere/N.md", folder), "/elsewhere/N.md");
  // The profile's "~" is expanded but the note's is not: a note starting with "~/" comes back as
  // written.
  EXPECT_EQ(resolve("~/N.md", folder), "~/N.md");
  // None of these profiles gives a folder, so the note stays as named. The first two connectors
  // ignore path settings even when present; in the others the setting is blank, not a string, or
  // absent.
  for (const DestinationProfile& other :
       {profileWith(ConnectorType::appleNotes, {{"folder_path", text("~/notes")}}),
        profileWith(ConnectorType::notion, {{"vault_path", text("~/vault")}}),
        profileWith(ConnectorType::markdownFolder, {{"folder_path", text(" \t")}}),
        profileWith(ConnectorType::obsidian, {{"vault_path", JSONValue::number(1)}}),
        profileWith(ConnectorType::obsidian, {})}) {
    SCOPED_TRACE(std::string(rawValue(other.connector)));
    EXPECT_EQ(Rules::destinationFolder(other, fs_, env_), std::nullopt);
    EXPECT_EQ(resolve("N.md", other), "N.md");
  }
}

}  // namespace
}  // namespace klovi::delivery
