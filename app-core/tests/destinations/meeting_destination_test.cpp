// The loader environment, the store path and the meeting destination over
// real destinations and settings files under a temporary home, with the
// real Apple Notes folder check.
#include "klovi/app/destinations/meeting_destination.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/env/destinations_config.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using delivery::ConnectorType;
using delivery::DestinationProfile;
using delivery::JSONValue;
using klovi::testing::writeFile;
using Kind = MeetingDestination::Resolution::Kind;

// Compared as a whole string, so a change to the product's wording, down to the curly quotes
// written as escapes, has to be repeated here.
constexpr const char* kNotOfferedNotion =
    "Klovi can't deliver to Notion in this version. Choose another under \u201cSave to\u201d in "
    "General.";
constexpr const char* kNoVault =
    "No vault is chosen. Choose one from the \u201cFolder\u201d menu in General.";

// Gives each test its own temporary home with an empty settings folder and an existing vault.
// Neither the env file nor destinations.json is created here, so a test that writes neither sees
// the state of a first run.
class MeetingDestinationTest : public ::testing::Test {
 protected:
  MeetingDestinationTest() {
    fs::create_directories(home_ + "/.config/klovi");
    fs::create_directories(vault_);
  }
  std::string configEnv() const { return home_ + "/.config/klovi/env"; }
  std::string store() const { return home_ + "/.config/klovi/destinations.json"; }
  // Builds the environment the loader sees from the given process variables plus the env file on
  // disk. The file is read again at each call, so a test can rewrite it and call again.
  DestinationsConfig::Env loaderEnv(DestinationsConfig::Env processEnv = {}) {
    return DestinationsConfig::loaderEnv(services_.fs, services_.env, services_.refusals, home_,
                                         configEnv(), std::move(processEnv));
  }
  // Loads the environment anew each time, so changes to either settings file between two calls
  // take effect. Leaving `check` null resolves without any Apple Notes folder knowledge.
  MeetingDestination::Resolution resolve(bool notion = false, NotesFolderCheck* check = nullptr) {
    return MeetingDestination::resolve(loaderEnv(), notion, check, services_.fs, services_.env);
  }
  // Skips the store and the env file: the profile is built by hand, so only the flattening into a
  // summary is under test.
  MeetingDestinationSummary summarize(const DestinationProfile& profile, bool notion = false) {
    return MeetingDestination::summarize(profile, notion, false, std::nullopt, services_.fs,
                                         services_.env);
  }

  // The order of these members matters: the home and vault paths are built from `dir_`, and
  // `services_` from `home_`. Destruction runs in reverse, so the services go before the folder
  // beneath them.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string vault_ = dir_ / "vault";
  testing::TestServices services_{home_};
};

TEST_F(MeetingDestinationTest, TheLoaderEnvironmentTakesOnlyTheNotesFolder) {
  // The second line sets a destinations file that appears in none of the expected maps: of the two
  // settings, only the notes folder crosses from the file into the loader's environment.
  writeFile(configEnv(),
            "export KLOVI_NOTES_DIR=\"~/Vault\"\nKLOVI_DESTINATIONS_FILE=/elsewhere.json\n");
  // Whole maps are compared, so an extra or missing variable fails too. HOME always ends up as the
  // home passed in, which is why "/ignored" vanishes, while an unrelated variable is kept. A
  // winning process value keeps its surrounding spaces: " /mine " comes back unchanged.
  const struct {
    const char* what;
    DestinationsConfig::Env process;
    DestinationsConfig::Env expected;
  } cases[] = {
      {"from the file, its ~ the process's home",
       {{"HOME", "/ignored"}, {"OTHER", "1"}},
       {{"HOME", home_}, {"OTHER", "1"}, {"KLOVI_NOTES_DIR", home_ + "/Vault"}}},
      {"a process value wins",
       {{"KLOVI_NOTES_DIR", " /mine "}},
       {{"HOME", home_}, {"KLOVI_NOTES_DIR", " /mine "}}},
      {"a blank process value gives way",
       {{"KLOVI_NOTES_DIR", "  "}},
       {{"HOME", home_}, {"KLOVI_NOTES_DIR", home_ + "/Vault"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(loaderEnv(c.process), c.expected) << c.what;

  // When neither side has a usable notes folder, the blank process value is dropped from the map
  // instead of being passed on, and the file's unrelated OTHER does not leak in.
  writeFile(configEnv(), "OTHER=2\n");
  EXPECT_EQ(loaderEnv({{"KLOVI_NOTES_DIR", " \n"}}), (DestinationsConfig::Env{{"HOME", home_}}));
  // A missing env file is no error; it adds nothing.
  fs::remove(configEnv());
  EXPECT_EQ(loaderEnv({}), (DestinationsConfig::Env{{"HOME", home_}}));
}

TEST(DestinationsStorePathTest, TheDestinationsFileOrTheHomeFolder) {
  // This home differs from the one in the cases, so a path under /home/sys can only have come from
  // the system fallback.
  platform::FixedEnvironment system({}, "/home/sys");
  // An explicit file wins once trimmed: "  /d/x.json \n" gives "/d/x.json". If it is blank, the
  // path is built from HOME, and if HOME is blank too, from the system's home.
  const struct {
    DestinationsConfig::Env env;
    std::string path;
  } cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.config/klovi/destinations.json"},
      {{{"HOME", "/home/u"}, {"KLOVI_DESTINATIONS_FILE", "  /d/x.json \n"}}, "/d/x.json"},
      {{{"HOME", "/home/u"}, {"KLOVI_DESTINATIONS_FILE", " \t"}},
       "/home/u/.config/klovi/destinations.json"},
      {{{"HOME", "  "}}, "/home/sys/.config/klovi/destinations.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(DestinationsConfig::storePath(c.env, system), c.path);
}

TEST_F(MeetingDestinationTest, WithoutAFileTheNotesFolderIsTheVault) {
  // The trailing slash is deliberate. The summary holds the canonical path, so the slash and any
  // symbolic link in the temporary path are gone from the result.
  writeFile(configEnv(), "KLOVI_NOTES_DIR=" + vault_ + "/\n");
  auto resolution = resolve();
  // This must stop the test on failure, because the next line dereferences an optional summary.
  ASSERT_EQ(resolution.kind, Kind::configured);
  const auto& summary = *resolution.summary;
  EXPECT_EQ(summary.profileId, "obsidian-default");
  EXPECT_EQ(summary.connectorId, "obsidian");
  EXPECT_EQ(summary.displayName, "Obsidian vault");
  EXPECT_EQ(summary.path, fs::canonical(vault_).string());
  EXPECT_TRUE(summary.valid);
  EXPECT_EQ(summary.problem, std::nullopt);

  // With no env file and no store the result is still configured, not unconfigured: the default
  // vault profile stands in, but has no folder. It is therefore invalid, with an empty path and a
  // problem text telling the user to choose a vault.
  fs::remove(configEnv());
  resolution = resolve();
  ASSERT_EQ(resolution.kind, Kind::configured);
  EXPECT_FALSE(resolution.summary->valid);
  EXPECT_EQ(resolution.summary->path, "");
  EXPECT_EQ(resolution.summary->problem, kNoVault);
}

TEST_F(MeetingDestinationTest, TheMeetingRouteNamesTheFirstProfileWithItsId) {
  // Joins raw JSON without escaping, so ids and folders passed in must contain no quotes or
  // backslashes. The id doubles as the display name.
  const auto profile = [](const char* id, const std::string& folder) {
    return std::string(R"({"profile_id":")") + id +
           R"(","connector":"markdown_folder","display_name":")" + id +
           R"(","config":{"folder_path":")" + folder + R"("}})";
  };
  // A route naming an id that no profile has, "b" when only "a" exists, counts as unconfigured and
  // not as a broken file. The last case has two profiles called "a", one in the vault and one at
  // "/x".
  const struct {
    const char* what;
    std::string file;
    Kind kind;
    std::string name;
  } cases[] = {
      {"no meeting route", R"({"v":1,"profiles":[)" + profile("a", vault_) + R"(]})",
       Kind::unconfigured, ""},
      {"a route to nothing",
       R"({"v":1,"profiles":[)" + profile("a", vault_) + R"(],"defaults":{"meeting":"b"}})",
       Kind::unconfigured, ""},
      {"two with the id",
       R"({"v":1,"profiles":[)" + profile("a", vault_) + "," + profile("a", "/x") +
           R"(],"defaults":{"meeting":"a"}})",
       Kind::configured, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(store(), c.file);
    const auto resolution = resolve();
    ASSERT_EQ(resolution.kind, c.kind);
    // The remaining checks read the summary, which is only expected for a configured result.
    if (c.kind != Kind::configured) continue;
    EXPECT_EQ(resolution.summary->displayName, c.name);
    // Both duplicates share a display name, so the path is what proves that the first one was
    // taken.
    EXPECT_EQ(resolution.summary->path, fs::canonical(vault_).string());
    // The profile gives only a folder path; the folder mode and filename pattern are filled in
    // with defaults.
    EXPECT_EQ(resolution.summary->folderMode, "create");
    EXPECT_EQ(resolution.summary->filenamePattern, "{date} {time} {title}");
    EXPECT_TRUE(resolution.summary->valid);
  }
}

TEST_F(MeetingDestinationTest, AFileThatDoesNotReadIsUnreadableWithTheCodecsText) {
  // One file is cut off in the middle of its array, the other is sound JSON with a schema number
  // above the supported one. Both reasons begin with the bare file name, followed by the codec's
  // own message.
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {R"({"v":1,"profiles":[)",
       "destinations.json: DestinationProfileStore: malformed \u2014 not "
       "valid JSON"},
      {R"({"v":3})",
       "destinations.json: DestinationProfileStore: schema v3 is newer than the supported v1"},
  };
  for (const auto& c : cases) {
    writeFile(store(), c.bytes);
    const auto resolution = resolve();
    EXPECT_EQ(resolution.kind, Kind::unreadable);
    EXPECT_EQ(resolution.reason, c.reason);
  }
  // The file left by the loop has to go first, since a directory cannot be created over it. A
  // directory at the store path must count as unreadable, not as a missing file, which would bring
  // back the default vault.
  fs::remove(store());
  fs::create_directory(store());
  const auto resolution = resolve();
  EXPECT_EQ(resolution.kind, Kind::unreadable);
  // Only the start of the message is checked, and the full text is printed on failure.
  EXPECT_TRUE(
      resolution.reason.starts_with("destinations.json: DestinationProfileStore: malformed"))
      << resolution.reason;
}

// Id and display name are fixed, so differences between the summaries come from the connector and
// its config alone.
DestinationProfile profileOf(ConnectorType connector, JSONValue::Object config) {
  DestinationProfile profile;
  profile.profileId = "p";
  profile.connector = connector;
  profile.displayName = "Place";
  profile.config = std::move(config);
  return profile;
}

JSONValue text(const char* value) { return JSONValue::string(value); }

TEST_F(MeetingDestinationTest, EachConnectorIsFlattenedWithItsOwnFields) {
  // `mode` is deliberately an integer where text is expected. It is treated as absent, so the
  // folder mode falls back to "create" while the valid append note beside it survives.
  auto markdown = summarize(
      profileOf(ConnectorType::markdownFolder, {{"folder_path", JSONValue::string(vault_)},
                                                {"mode", JSONValue::integer(1)},
                                                {"append_note", text("Log.md")}}));
  EXPECT_EQ(markdown.folderMode, "create");
  EXPECT_EQ(markdown.appendNote, "Log.md");
  EXPECT_EQ(markdown.notesAccountName, std::nullopt);

  // Apple Notes has no file path, so `path` is empty and the profile is still valid. The append
  // mode was not given and defaults to "note". The row note uses the account and folder names and
  // disregards the path text passed to it.
  auto notes = summarize(profileOf(ConnectorType::appleNotes, {{"account_id", text("a1")},
                                                               {"account_name", text("iCloud")},
                                                               {"folder_id", text("f1")},
                                                               {"folder_name", text("Meetings")}}));
  EXPECT_TRUE(notes.valid);
  EXPECT_EQ(notes.path, "");
  EXPECT_EQ(notes.notesAppendMode, "note");
  EXPECT_EQ(notes.notesLocationLabel(), "Meetings in iCloud");
  EXPECT_EQ(notes.destinationRowNote("ignored"), "Apple Notes \u00b7 Meetings in iCloud");
  EXPECT_EQ(notes.onboardingAlreadyConfiguredDetail(), "Meetings in iCloud (Apple Notes)");
  EXPECT_EQ(notes.folderMode, std::nullopt);

  // With Notion switched off the summary is invalid, yet its labels and append mode are still
  // filled in, so the place can be named next to the problem.
  auto notion = summarize(profileOf(ConnectorType::notion, {{"workspace_name", text("Acme")},
                                                            {"page_title", text("Minutes")},
                                                            {"append_mode", text("page")}}));
  EXPECT_FALSE(notion.valid);
  EXPECT_EQ(notion.problem, kNotOfferedNotion);
  EXPECT_EQ(notion.path, "");
  EXPECT_EQ(notion.notionLocationLabel(), "Minutes in Acme");
  EXPECT_EQ(notion.notionAppendMode, "page");

  // With Notion switched on, an empty config gives a different problem: the page has to be chosen
  // again. The two texts keep "not offered" apart from "not finished".
  auto enabled = summarize(profileOf(ConnectorType::notion, {}), true);
  EXPECT_FALSE(enabled.valid);
  EXPECT_EQ(enabled.problem, "Choose your Notion page again under \u201cPage\u201d in General.");

  // An existing vault path does not make this connector deliverable. The message is the one used
  // for Notion, with the connector's id put in.
  auto fake =
      summarize(profileOf(ConnectorType::fake, {{"vault_path", JSONValue::string(vault_)}}));
  EXPECT_FALSE(fake.valid);
  EXPECT_EQ(fake.problem,
            "Klovi can't deliver to fake in this version. Choose another under \u201cSave to\u201d "
            "in General.");
}

TEST_F(MeetingDestinationTest, AppleNotesAccessComesBeforeAMissingFolder) {
  writeFile(store(), R"({"v":1,"profiles":[{"profile_id":"n","connector":"apple_notes","config":)"
                     R"({"account_id":"a","folder_id":"f"}}],"defaults":{"meeting":"n"}})");
  // A fresh check has settled nothing, and an unknown folder state does not count against the
  // profile.
  NotesFolderCheck check;
  EXPECT_TRUE(resolve(false, &check).summary->valid);

  // The ticket is taken for the profile as loaded from the same file, then handed back with the
  // answer. In `settle`, true reports the folder as missing, as the next expectation shows.
  const auto ticket = check.ticket(
      *delivery::DestinationProfileLoader::load(loaderEnv(), services_.fs, services_.env)
           ->profile("n"));
  ASSERT_TRUE(ticket);
  check.settle("n", true, *ticket);
  EXPECT_EQ(resolve(false, &check).summary->problem,
            "Choose your Notes folder again from the \u201cFolder\u201d menu in General.");
  // Without the check nothing of it shows.
  EXPECT_TRUE(resolve(false, nullptr).summary->valid);

  // The missing folder settled above is still on record in these cases. The access text replaces
  // it, which shows that permission is judged first.
  const struct {
    NotesAutomationPermission permission;
    const char* problem;
  } cases[] = {
      {NotesAutomationPermission::notYetRequested(), "Klovi needs access to Apple Notes."},
      {NotesAutomationPermission::denied(), "Apple Notes access is turned off."},
  };
  for (const auto& c : cases) {
    check.observeAccess(c.permission);
    EXPECT_EQ(resolve(false, &check).summary->problem, c.problem);
  }
  // Access was last observed as denied, yet the route still counts: this asks only where the
  // defaults point, not whether delivery would work.
  EXPECT_TRUE(MeetingDestination::anyAppleNotesDefault(loaderEnv(), services_.fs, services_.env));
}

TEST_F(MeetingDestinationTest, AnyAppleNotesDefaultLooksAtEveryRoute) {
  writeFile(configEnv(), "KLOVI_NOTES_DIR=" + vault_ + "\n");
  // Without a store, the default destination is the vault from the env file, which is not Apple
  // Notes.
  EXPECT_FALSE(MeetingDestination::anyAppleNotesDefault(loaderEnv(), services_.fs, services_.env));
  // The meeting route goes to the vault and only "someday" reaches Apple Notes, so a true result
  // means routes other than the meeting one are examined.
  writeFile(store(), R"({"v":1,"profiles":[{"profile_id":"o","connector":"obsidian","config":{}},)"
                     R"({"profile_id":"n","connector":"apple_notes","config":{}}],)"
                     R"("defaults":{"meeting":"o","someday":"n"}})");
  EXPECT_TRUE(MeetingDestination::anyAppleNotesDefault(loaderEnv(), services_.fs, services_.env));
  // An unreadable store answers false instead of failing.
  writeFile(store(), "{");
  EXPECT_FALSE(MeetingDestination::anyAppleNotesDefault(loaderEnv(), services_.fs, services_.env));
}

TEST(MeetingDestinationSummaryTest, LabelsAndRowOutcomes) {
  MeetingDestinationSummary summary;
  summary.connectorId = "obsidian";
  // An empty path leaves out the separator as well, so no trailing dot is shown.
  EXPECT_EQ(summary.destinationRowNote(""), "Obsidian vault");
  EXPECT_EQ(summary.destinationRowNote("~/Vault"), "Obsidian vault \u00b7 ~/Vault");
  EXPECT_EQ(summary.onboardingAlreadyConfiguredDetail(), "Obsidian vault");
  EXPECT_EQ(summary.fileHomeNoun(), "vault");

  MeetingDestinationSummary notes;
  notes.connectorId = "apple_notes";
  notes.notesAccountName = "iCloud";
  // A blank folder name counts as none, leaving the account alone without a dangling " in ".
  notes.notesFolderName = "   ";
  EXPECT_EQ(notes.notesLocationLabel(), "iCloud");
  // Long names are cut to 80 characters plus an ellipsis before the account is added: 100 letters
  // become 80.
  notes.notesFolderName = std::string(100, 'F');
  EXPECT_EQ(notes.notesLocationLabel(), std::string(80, 'F') + "\u2026 in iCloud");
  EXPECT_EQ(notes.fileHomeNoun(), "destination");
  EXPECT_TRUE(notes.usesLocalHome());

  MeetingDestinationSummary other;
  // An unknown connector is shown by its raw id, with the line break removed so that the label
  // stays on one line.
  other.connectorId = "weird\nconnector";
  EXPECT_EQ(other.kindLabel(), "weirdconnector");

  // An invalid destination only lowers a satisfied outcome to needs-work. A blocked outcome keeps
  // its reason and an absent one stays absent, so more specific states are not overwritten.
  summary.valid = false;
  EXPECT_EQ(summary.rowOutcome(StepOutcome::satisfied()), StepOutcome::needsWork());
  EXPECT_EQ(summary.rowOutcome(StepOutcome::blocked("x")), StepOutcome::blocked("x"));
  EXPECT_EQ(summary.rowOutcome(std::nullopt), std::nullopt);
  summary.valid = true;
  EXPECT_EQ(summary.rowOutcome(StepOutcome::satisfied()), StepOutcome::satisfied());
}

}  // namespace
}  // namespace klovi::app
