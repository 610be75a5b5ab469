// The remembered places over a real destinations folder: the document's
// form, reading and replacing, the outgoing merge, and the conversions back
// into selections.
#include "klovi/app/destinations/remembered_places.h"

#include <gtest/gtest.h>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;
using json::JSONValue;
using Kind = DestinationStep::Kind;
using Places = RememberedPlaces;

// Runs the remembered places through a JSON document under a temporary home and checks what comes
// back. The fixture creates the settings folder first, because recording into a missing folder
// leaves nothing on disk. From there record and recordOutgoing change one destination kind's
// entry, while read and entry parse the document again, so what a test sees has been through the
// file. The later tests cover the conversions: place turns a delivery profile into a remembered
// place, and the selection and profile methods turn a remembered place back into something a
// destination step can use.
constexpr const char* kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";
constexpr const char* kPage = "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb";
constexpr const char* kSource = "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";

// Id and display name are fixed, so a test varies just the connector, its config and the
// credential reference. The reference matters for Notion, where the workspace id is taken from it.
DestinationProfile profile(ConnectorType connector, JSONValue::Object config,
                           std::optional<std::string> credential = std::nullopt) {
  DestinationProfile p;
  p.profileId = "p";
  p.connector = connector;
  p.displayName = "P";
  p.config = std::move(config);
  p.credentialRef = std::move(credential);
  return p;
}

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

// An unset argument and an empty string give different places, and several tests depend on that.
// All four parameters are strings, so swapping two of them still compiles: the account name comes
// last, after the folder name.
RememberedPlace notes(std::optional<std::string> accountId, std::optional<std::string> folderId,
                      std::optional<std::string> folderName = std::nullopt,
                      std::optional<std::string> accountName = std::nullopt) {
  RememberedPlace place;
  place.accountId = std::move(accountId);
  place.folderId = std::move(folderId);
  place.folderName = std::move(folderName);
  place.accountName = std::move(accountName);
  return place;
}

// Members initialise in declaration order, and each later path or service is built from an earlier
// member, so root_ must stay first and home_ must come before services_ and store_.
class RememberedPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs().createDirectories(home_ + "/.config/klovi")); }
  platform::FileSystem& fs() { return services_.fs; }
  std::string document() { return klovi::testing::readFile(Places::documentPath(store_)); }

  klovi::testing::TempDir root_;
  std::string home_ = root_.path();
  testing::TestServices services_{home_};
  std::string store_ = home_ + "/.config/klovi/destinations.json";
};

TEST_F(RememberedPlacesTest, EachKindKeepsItsOwnEntryInTheWrittenForm) {
  RememberedPlace vault;
  vault.vaultPath = "/home/u/Vault";
  Places::record(fs(), vault, Kind::obsidian, store_);
  RememberedPlace folder;
  folder.folderPath = "/n";
  folder.folderMode = "append";
  folder.folderShared = false;
  Places::record(fs(), folder, Kind::markdownFolder, store_);
  // A place with no fields set is still recorded, as an empty object. That keeps "recorded but
  // empty" apart from "never recorded", which the last two checks of this test tell apart.
  Places::record(fs(), RememberedPlace{}, Kind::notion, store_);

  // The exact text pins the form: keys are sorted rather than kept in recording order (obsidian
  // went in first and comes out last), slashes are escaped, and unset fields are left out. A false
  // folderShared is still written, because it is set.
  EXPECT_EQ(document(),
            "{\n"
            "  \"markdownFolder\" : {\n"
            "    \"folderMode\" : \"append\",\n"
            "    \"folderPath\" : \"\\/n\",\n"
            "    \"folderShared\" : false\n"
            "  },\n"
            "  \"notion\" : {},\n"
            "  \"obsidian\" : {\n"
            "    \"vaultPath\" : \"\\/home\\/u\\/Vault\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(Places::entry(fs(), store_, Kind::obsidian), vault);
  EXPECT_EQ(Places::entry(fs(), store_, Kind::markdownFolder), folder);
  EXPECT_EQ(Places::entry(fs(), store_, Kind::notion), RememberedPlace{});
  EXPECT_EQ(Places::entry(fs(), store_, Kind::appleNotes), std::nullopt);
}

TEST_F(RememberedPlacesTest, ForeignKeysAreKeptAndCompactFormsAreRead) {
  // Two kinds of unknown content: a top-level key that matches no destination kind, and an extra
  // field inside a known entry. Neither may stop the document from being read.
  klovi::testing::writeFile(
      Places::documentPath(store_),
      R"({"future":{"vaultPath":"/f"},"obsidian":{"vaultPath":"/v","unknown":3}})");
  EXPECT_EQ(Places::entry(fs(), store_, Kind::obsidian)->vaultPath, "/v");
  Places::record(fs(), RememberedPlace{}, Kind::appleNotes, store_);
  const auto map = Places::read(fs(), store_);
  // Three entries are future, obsidian and the appleNotes just recorded, so recording one kind has
  // carried the others over.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("future").vaultPath, "/f");
}

TEST_F(RememberedPlacesTest, AMalformedDocumentReadsAsEmptyAndIsReplacedWhole) {
  // The cases go from the outside in: no JSON, a top level that is not an object, an entry that is
  // not an object, then a string field and a boolean field of the wrong type. One badly typed
  // field is enough to make the whole document read as empty.
  for (const char* bad :
       {"not json", "[]", R"({"obsidian":3})", R"({"markdownFolder":{"folderName":3}})",
        R"({"appleNotes":{"folderShared":"yes"}})"}) {
    klovi::testing::writeFile(Places::documentPath(store_), bad);
    EXPECT_TRUE(Places::read(fs(), store_).empty()) << bad;
  }
  // The file still holds the last malformed case here. Its appleNotes key must not survive the
  // recording, so the result has obsidian alone.
  RememberedPlace vault;
  vault.vaultPath = "/v";
  Places::record(fs(), vault, Kind::obsidian, store_);
  EXPECT_EQ(Places::read(fs(), store_), (Places::Map{{"obsidian", vault}}));
}

TEST_F(RememberedPlacesTest, NothingIsWrittenWithoutTheDestinationsFolder) {
  const std::string elsewhere = home_ + "/missing/destinations.json";
  Places::record(fs(), RememberedPlace{}, Kind::obsidian, elsewhere);
  Places::recordOutgoing(fs(), RememberedPlace{}, Kind::obsidian, elsewhere);
  // The parent folder is checked rather than the document, which shows that neither call created
  // the folder on the way.
  EXPECT_FALSE(fs().lstat(home_ + "/missing").has_value());
}

TEST_F(RememberedPlacesTest, TheOutgoingPlaceKeepsNamesOfTheSameRememberedPlace) {
  auto remembered = notes("acc", "f1", "Work", "iCloud");
  remembered.folderShared = true;
  remembered.appendMode = "note";
  Places::record(fs(), remembered, Kind::appleNotes, store_);

  // Same account and folder ids as the remembered place, but with an empty folder name and no
  // account name. Both count as missing and are filled from the old entry, as is the unset
  // folderShared.
  auto outgoing = notes("acc", "f1", "");
  Places::recordOutgoing(fs(), outgoing, Kind::appleNotes, store_);
  auto kept = *Places::entry(fs(), store_, Kind::appleNotes);
  EXPECT_EQ(kept.folderName, "Work");
  EXPECT_EQ(kept.accountName, "iCloud");
  EXPECT_EQ(kept.folderShared, true);
  EXPECT_EQ(kept.appendMode, std::nullopt);  // not filled in

  // Another folder replaces the entry whole.
  Places::recordOutgoing(fs(), notes("acc", "f2"), Kind::appleNotes, store_);
  // Comparing the whole place shows that nothing leaked from f1: "Work", "iCloud" and the shared
  // flag are gone along with the old folder id.
  EXPECT_EQ(Places::entry(fs(), store_, Kind::appleNotes), notes("acc", "f2"));
}

TEST_F(RememberedPlacesTest, SamePlaceRules) {
  RememberedPlace a, b;
  a.vaultPath = "/v";
  b.vaultPath = "/v";
  EXPECT_TRUE(a.isSamePlace(b));
  b.vaultPath = "/w";
  EXPECT_FALSE(a.isSamePlace(b));
  // Equal folder ids, different accounts.
  EXPECT_FALSE(notes("a1", "f").isSamePlace(notes("a2", "f")));
  // No ids on one side: names decide.
  EXPECT_TRUE(notes(std::nullopt, std::nullopt, "Work", "iCloud")
                  .isSamePlace(notes("a1", "f1", "Work", "iCloud")));
  EXPECT_FALSE(notes(std::nullopt, std::nullopt, "Work", "iCloud")
                   .isSamePlace(notes("a1", "f1", "Home", "iCloud")));
  // Two empty places do not match, although they are equal as values: with nothing to identify
  // either one, there is no ground to call them the same.
  EXPECT_FALSE(RememberedPlace{}.isSamePlace(RememberedPlace{}));
  RememberedPlace p1, p2;
  p1.pageID = "x";
  p2.pageID = "x";
  EXPECT_TRUE(p1.isSamePlace(p2));
}

TEST_F(RememberedPlacesTest, SelectionsAndTheNotesProfile) {
  // The account id is empty, yet the account name is enough to identify the account. The unset
  // shared flag becomes false, the unset note title becomes empty, and "weekly" comes out as
  // "periodic" for Apple Notes.
  auto weekly = notes("", "f", "", "iCloud");
  weekly.appendMode = "weekly";
  EXPECT_EQ(weekly.notesSelection(),
            (DestinationStep::NotesSelection{"", "iCloud", "f", "", false, "periodic", ""}));
  // Here the account has neither id nor name, and in the next check the folder has no id. Either
  // gap means there is no selection.
  EXPECT_EQ(notes("", "f").notesSelection(), std::nullopt);
  EXPECT_EQ(notes("a", "").notesSelection(), std::nullopt);

  auto pinned = notes("a", "f", "Work");
  pinned.appendMode = "note";
  pinned.appendNoteTitle = "Inbox";
  const auto made = pinned.notesProfile();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->profileId, "remembered-apple-notes");
  EXPECT_EQ(made->connector, ConnectorType::appleNotes);
  EXPECT_EQ(made->displayName, "Apple Notes");
  // The shared flag was never set on the place, yet the config states it as false. The account
  // name was not set either, and it gets no key.
  EXPECT_EQ(made->config, (JSONValue::Object{{"account_id", text("a")},
                                             {"append_mode", text("note")},
                                             {"append_note_title", text("Inbox")},
                                             {"folder_id", text("f")},
                                             {"folder_name", text("Work")},
                                             {"folder_shared", JSONValue::boolean(false)}}));
  EXPECT_EQ(RememberedPlace{}.notesProfile(), std::nullopt);

  RememberedPlace notion;
  notion.workspaceID = kWorkspace;
  notion.pageID = kPage;
  notion.appendMode = "weekly";
  EXPECT_EQ(notion.notionSelection(), std::nullopt);  // no data source
  notion.dataSourceID = kSource;
  // Unlike the Apple Notes selection above, "weekly" is passed through unchanged here. Names the
  // place does not know become empty strings, and an unset mode falls back to "periodic", as the
  // last check shows.
  EXPECT_EQ(notion.notionSelection(),
            (DestinationStep::NotionSelection{kWorkspace, "", kPage, "", kSource, "weekly", ""}));
  notion.appendMode.reset();
  EXPECT_EQ(notion.notionSelection()->appendMode, "periodic");
}

TEST_F(RememberedPlacesTest, APlaceIsTakenFromAProfile) {
  // The folder has to exist, because the expected value below comes from realPath, which resolves
  // an existing path.
  ASSERT_TRUE(fs().createDirectories(home_ + "/Vault"));
  // The blanks around the path are trimmed and the tilde is expanded to the test's home. Comparing
  // with the resolved path keeps the check valid where the temporary folder is itself reached
  // through a link.
  auto vault = Places::place(
      profile(ConnectorType::obsidian, {{"vault_path", text("  ~/Vault\t")}}), fs(), services_.env);
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->vaultPath, *fs().realPath(home_ + "/Vault"));
  // A blank path still gives a place, just an empty one. No place at all is the answer for the
  // unusable profiles at the end of this test.
  EXPECT_EQ(Places::place(profile(ConnectorType::obsidian, {{"vault_path", text("   ")}}), fs(),
                          services_.env),
            RememberedPlace{});

  // The path loses its ".." step and the mode its surrounding blanks. The pattern has the wrong
  // type and is treated as unset, whereas a wrongly typed field in the stored document discards
  // everything.
  auto folder = *Places::place(
      profile(ConnectorType::markdownFolder, {{"folder_path", text("/tmp/../n")},
                                              {"mode", text(" append ")},
                                              {"filename_pattern", JSONValue::integer(3)}}),
      fs(), services_.env);
  EXPECT_EQ(folder.folderPath, "/n");
  EXPECT_EQ(folder.folderMode, "append");
  EXPECT_EQ(folder.filenamePattern, std::nullopt);

  auto apple = *Places::place(
      profile(ConnectorType::appleNotes, {{"account_id", text("a")},
                                          {"folder_name", text("Work\n")},
                                          {"folder_shared", JSONValue::boolean(true)}}),
      fs(), services_.env);
  EXPECT_EQ(apple.accountId, "a");
  // Names are kept exactly, trailing newline included, although paths and modes are trimmed.
  EXPECT_EQ(apple.folderName, "Work\n");
  EXPECT_EQ(apple.folderShared, true);

  // No config key carries the workspace id. It is the tail of the credential reference, after the
  // fixed prefix.
  const auto notionProfile = profile(ConnectorType::notion,
                                     {{"data_source_id", text(kSource)},
                                      {"parent_page_id", text(kPage)},
                                      {"append_mode", text("note")}},
                                     std::string("com.brenlow.klovi.notion.") + kWorkspace);
  auto notion = *Places::place(notionProfile, fs(), services_.env);
  EXPECT_EQ(notion.workspaceID, kWorkspace);
  EXPECT_EQ(notion.appendMode, "note");
  EXPECT_EQ(notion.workspaceName, "");
  // Without the credential reference there is no workspace id, so the profile gives no place even
  // though its page and data source are intact.
  auto unusable = notionProfile;
  unusable.credentialRef.reset();
  EXPECT_EQ(Places::place(unusable, fs(), services_.env), std::nullopt);
  EXPECT_EQ(Places::place(profile(ConnectorType::fake, {}), fs(), services_.env), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
