// The destination choice's vocabulary, the shaping of picker-built
// profiles, the section's rows and the append-note hint.
#include "klovi/app/destinations/destination_step.h"

#include <gtest/gtest.h>

#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/app/notion/notion_selection.h"
#include "test_services.h"

namespace klovi::app {
namespace {

// The seams a step is built over; these tests touch no file through them.
testing::TestServices& stepServices() {
  // Made on the first call and kept until the program ends, so the services outlive any step built
  // over them.
  static testing::TestServices services("/h");
  return services;
}

using delivery::ConnectorType;
using delivery::DestinationProfile;
using delivery::JSONValue;
using Kind = DestinationStep::Kind;

// The display name is copied from the id. In the merge test this means that an expected "new-id"
// checks both fields at once.
DestinationProfile profile(std::string id, ConnectorType connector, JSONValue::Object config,
                           std::optional<std::string> credential = std::nullopt,
                           std::optional<std::string> templateId = std::nullopt) {
  DestinationProfile p;
  p.profileId = std::move(id);
  p.connector = connector;
  p.displayName = p.profileId;
  p.config = std::move(config);
  p.credentialRef = std::move(credential);
  p.templateId = std::move(templateId);
  return p;
}

JSONValue text(const char* value) { return JSONValue::string(value); }

TEST(DestinationStepTest, AFreshStepHasNothingStaged) {
  DestinationStep step(stepServices().sys, stepServices().refusals,
                       AppEnvironment("/r", "/s", "/h"), {{"A", "1"}});
  EXPECT_EQ(step.id(), "destination");
  EXPECT_EQ(step.vault.id(), "vault");
  EXPECT_EQ(step.vault.selectedVault, std::nullopt);
  EXPECT_EQ(step.selectedKind, std::nullopt);
  EXPECT_EQ(step.selectedFolder, std::nullopt);
  EXPECT_EQ(step.folderMode, DestinationStep::FolderMode::create);
  // These starting values equal the defaults that a stored folder profile without settings reads
  // back as, so an untouched form and such a profile agree.
  EXPECT_EQ(step.filenamePattern, "{date} {time} {title}");
  EXPECT_EQ(step.appendNoteName, "Meetings.md");
  EXPECT_EQ(step.notesSelection, std::nullopt);
  EXPECT_EQ(step.notionSelection, std::nullopt);
  // With no callback set, Notion counts as not enabled.
  EXPECT_FALSE(step.notionEnabled());
  bool asked = false;
  // The lambda assigns and returns true in one expression. Setting it after construction shows
  // that the step asks the callback at the time of the call, and `asked` shows that the answer
  // came from there.
  step.setup.notionEnabled = [&] { return asked = true; };
  EXPECT_TRUE(step.notionEnabled());
  EXPECT_TRUE(asked);
}

TEST(DestinationStepTest, KindsAndModesByRawValue) {
  // Raw values are matched exactly, including case. The connector name "markdown_folder" used in
  // the destinations file isn't one of them; the kind's raw value is "markdownFolder". Rows
  // without a kind check only the refusal, the others go both ways.
  const struct {
    const char* raw;
    std::optional<Kind> kind;
  } kinds[] = {{"obsidian", Kind::obsidian},      {"markdownFolder", Kind::markdownFolder},
               {"appleNotes", Kind::appleNotes},  {"notion", Kind::notion},
               {"markdown_folder", std::nullopt}, {"Notion", std::nullopt}};
  for (const auto& c : kinds) {
    EXPECT_EQ(DestinationStep::kindFromRaw(c.raw), c.kind) << c.raw;
    if (c.kind) {
      EXPECT_EQ(DestinationStep::rawValue(*c.kind), c.raw);
    }
  }
  // The lists are compared as vectors, so the order is part of the rule: Notion is added at the
  // end and the first three keep their places.
  EXPECT_EQ(DestinationStep::offered(false),
            (std::vector<Kind>{Kind::obsidian, Kind::markdownFolder, Kind::appleNotes}));
  EXPECT_EQ(DestinationStep::offered(true), (std::vector<Kind>{Kind::obsidian, Kind::markdownFolder,
                                                               Kind::appleNotes, Kind::notion}));
  EXPECT_EQ(DestinationStep::folderModeFromRaw("append"), DestinationStep::FolderMode::append);
  EXPECT_EQ(DestinationStep::folderModeFromRaw("Append"), std::nullopt);
}

TEST(DestinationStepTest, MergedKeepsWhatThePickerDoesNotOwn) {
  const auto notion = [](JSONValue::Object config, std::optional<std::string> credential) {
    return profile("n", ConnectorType::notion, std::move(config), std::move(credential));
  };
  // A periodic replacement keeps the pinned page's title, the stored
  // template and nothing of the old ids or credential.
  auto existing = notion({{"data_source_id", text("old")},
                          {"append_mode", text("note")},
                          {"append_note_title", text("Inbox")},
                          {"icon", text("kept")}},
                         "com.brenlow.klovi.notion.old");
  // The replacement below names no template, so this one has to come through from the existing
  // profile.
  existing.templateId = "builtin.one-on-one";
  const auto replacement =
      notion({{"data_source_id", text("new")}, {"append_mode", text("periodic")}}, std::nullopt);
  // Traced key by key: the data source id and append mode come from the replacement, the title and
  // icon from the existing profile because the replacement doesn't mention them. The credential
  // ends up empty although the old profile had one.
  auto expected = notion({{"data_source_id", text("new")},
                          {"append_mode", text("periodic")},
                          {"append_note_title", text("Inbox")},
                          {"icon", text("kept")}},
                         std::nullopt);
  expected.templateId = "builtin.one-on-one";
  EXPECT_EQ(DestinationStep::merged(existing, replacement), expected);

  // Outside Notion the stored credential wins; the folder keys all go.
  const auto folder = profile(
      "old-id", ConnectorType::markdownFolder,
      {{"folder_path", text("/a")}, {"append_note", text("Log.md")}, {"x", text("1")}}, "cred");
  // The replacement has no `append_note`, yet the old "Log.md" must not survive, since the picker
  // owns that key. The unknown key "x" does survive. The id comes from the replacement, but "cred"
  // beats "other", the reverse of the Notion rule.
  const auto picked =
      profile("new-id", ConnectorType::markdownFolder, {{"folder_path", text("/b")}}, "other");
  EXPECT_EQ(DestinationStep::merged(folder, picked),
            profile("new-id", ConnectorType::markdownFolder,
                    {{"folder_path", text("/b")}, {"x", text("1")}}, "cred"));

  // Another connector: the replacement as it is.
  EXPECT_EQ(DestinationStep::merged(folder, replacement), replacement);
}

TEST(DestinationStepTest, PickerShapes) {
  using Keys = std::optional<std::set<std::string>>;
  // An empty shape means that the connector has no fixed set of picker keys. For a folder the
  // shape depends on the mode: only the string "append" adds `append_note`, and a mode that isn't
  // a string is treated like create. Other keys in the config, such as "x", make no difference.
  const struct {
    DestinationProfile profile;
    Keys shape;
  } cases[] = {
      {profile("o", ConnectorType::obsidian, {{"x", text("1")}}), Keys({"vault_path"})},
      {profile("m", ConnectorType::markdownFolder, {{"mode", text("create")}}),
       Keys({"folder_path", "mode", "filename_pattern"})},
      {profile("m", ConnectorType::markdownFolder, {{"mode", text("append")}}),
       Keys({"folder_path", "mode", "filename_pattern", "append_note"})},
      {profile("m", ConnectorType::markdownFolder, {{"mode", JSONValue::integer(1)}}),
       Keys({"folder_path", "mode", "filename_pattern"})},
      {profile("a", ConnectorType::appleNotes, {}), std::nullopt},
      {profile("n", ConnectorType::notion, {}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DestinationStep::pickerConfigShape(c.profile), c.shape) << c.profile.profileId;
  }
}

TEST(DestinationStepTest, ANotionProfileReadsBackIntoASelection) {
  // Both strings hold the same 32 hex digits; only the hyphens differ.
  const std::string workspace = "0123456789abcdef0123456789abcdef";
  const std::string canonicalWorkspace = "01234567-89ab-cdef-0123-456789abcdef";
  // The data source id is given in upper case without hyphens, and the selection is expected to
  // hold it in lower case with them. A null `mode` leaves the key out of the config altogether.
  const auto notion = [&](std::string credential, const char* mode) {
    JSONValue::Object config = {{"data_source_id", text("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
                                {"parent_page_id", text("bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb")},
                                {"page_title", text("Minutes")}};
    if (mode) config["append_mode"] = text(mode);
    return profile("n", ConnectorType::notion, std::move(config), std::move(credential));
  };
  // "daily" isn't an append mode the selection keeps, so it reads back as "periodic"; "weekly"
  // below is kept.
  auto selection = DestinationStep::notionSelectionOf(
      notion("com.brenlow.klovi.notion." + canonicalWorkspace, "daily"));
  ASSERT_TRUE(selection);
  EXPECT_EQ(*selection, (DestinationStep::NotionSelection{
                            canonicalWorkspace, "", "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb",
                            "Minutes", "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa", "periodic", ""}));
  EXPECT_EQ(DestinationStep::notionSelectionOf(
                notion("com.brenlow.klovi.notion." + canonicalWorkspace, "weekly"))
                ->appendMode,
            "weekly");
  // Only a canonical workspace id in the reference counts.
  EXPECT_EQ(
      DestinationStep::notionSelectionOf(notion("com.brenlow.klovi.notion." + workspace, "note")),
      std::nullopt);
  // Hyphens in the right places aren't enough: upper case in the credential reference is refused,
  // though ids in the config are normalised.
  EXPECT_EQ(DestinationStep::notionSelectionOf(
                notion("com.brenlow.klovi.notion.01234567-89AB-CDEF-0123-456789ABCDEF", "note")),
            std::nullopt);
  auto noPage = notion("com.brenlow.klovi.notion." + canonicalWorkspace, nullptr);
  // The credential and the data source id are still good, but a selection can't be made without a
  // parent page.
  noPage.config.erase("parent_page_id");
  EXPECT_EQ(DestinationStep::notionSelectionOf(noPage), std::nullopt);
}

TEST(DestinationStepTest, ANotionSelectionsPlacementFollowsItsMode) {
  // Only the exact words "weekly" and "note" choose their own placement. Everything else falls to
  // daily, including an empty mode and "Note" with a capital.
  const std::vector<std::pair<std::string, NotionQuickNotePlacement>> cases = {
      {"weekly", NotionQuickNotePlacement::weekly},  {"note", NotionQuickNotePlacement::pinned},
      {"periodic", NotionQuickNotePlacement::daily}, {"daily", NotionQuickNotePlacement::daily},
      {"", NotionQuickNotePlacement::daily},         {"Note", NotionQuickNotePlacement::daily}};
  for (const auto& [mode, placement] : cases) {
    DestinationStep::NotionSelection selection;
    selection.appendMode = mode;
    EXPECT_EQ(selection.placement(), placement) << mode;
  }
}

TEST(DestinationLayoutTest, RowsPerConnectorAndPendingChoices) {
  using Rows = std::set<std::string>;
  // Rows are held in sets, so this checks which ones appear, not their order. Being saved brings
  // the quick-notes row for Apple Notes, and an unknown connector is left with "Save to" alone.
  const struct {
    const char* connector;
    bool saved;
    Rows rows;
  } cases[] = {
      {"obsidian", false, {"Save to", "Folder"}},
      {"markdown_folder",
       false,
       {"Save to", "Folder", "Choose folder\u2026", "For each meeting", "Note name"}},
      {"apple_notes", false, {"Save to", "Folder"}},
      {"apple_notes", true, {"Save to", "Folder", "Quick notes go to"}},
      {"notion", true, {"Save to", "Page"}},
      {"fake", true, {"Save to"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DestinationLayout::controls(c.connector, c.saved), c.rows) << c.connector;
  }
  // With no connector saved there is nothing for a choice to differ from, so it isn't pending.
  EXPECT_FALSE(DestinationLayout::selectionIsPending(std::nullopt, Kind::notion));
  // The saved side is a connector name and the chosen side a kind, so the two spellings have to be
  // recognised as the same destination.
  EXPECT_FALSE(DestinationLayout::selectionIsPending("markdown_folder", Kind::markdownFolder));
  EXPECT_TRUE(DestinationLayout::selectionIsPending("markdown_folder", Kind::obsidian));
  EXPECT_EQ(DestinationRowLabel::place(true), "Page");
  EXPECT_EQ(DestinationRowLabel::place(false), "Folder");
}

TEST(DestinationCheckWordingTest, TheAppendNoteHintShowsOnlyForABlankName) {
  EXPECT_EQ(DestinationCheckWording::appendNoteHint(" \t\n"),
            "Give the note a name. Klovi appends each meeting to it.");
  EXPECT_EQ(DestinationCheckWording::appendNoteHint(""),
            "Give the note a name. Klovi appends each meeting to it.");
  // One visible character is enough; the spaces around it don't bring the hint back.
  EXPECT_EQ(DestinationCheckWording::appendNoteHint(" x "), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
