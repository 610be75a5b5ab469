// ImportDelivery over the real delivery library in a temporary state
// folder: notes landing in a real Obsidian vault and Markdown folder for
// every kind of destination, Apple Notes and Notion profiles ending queued
// for the application, the choice of the artifact id, a repeat of the same
// import that must not make a second note, and the failures before anything
// is written.
#include "klovi/engine/import_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using delivery::DeliveryStatus;
using json::JSONValue;

// Opened in binary so that the bytes compare exactly. A path that cannot be opened gives an empty
// string, so comparing against non-empty text also proves that the file exists.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using klovi::testing::filesBelow;

// Every value becomes a JSON string. A case that needs another type builds its object by hand, as
// the integer `type` in FailuresBeforeAnythingIsWritten does.
JSONValue::Object destination(std::initializer_list<std::pair<const char*, const char*>> keys) {
  JSONValue::Object object;
  for (const auto& [key, value] : keys) object.emplace(key, JSONValue::string(value));
  return object;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder, environment, random source and times. Within one test they are shared, which is what
// lets a second deliver() meet the artifacts and receipts of the first.
class ImportDeliveryTest : public ::testing::Test {
 protected:
  // The vault and the folder must exist before a delivery, while the state folder is left for the
  // delivery to create. KLOVI_DESTINATIONS_FILE stays unset here: a test that does not set it gets
  // its notes in the vault named by KLOVI_NOTES_DIR.
  void SetUp() override {
    fs::create_directories(vault_);
    fs::create_directories(folder_);
    env_.set("HOME", dir_.path());
    env_.set("KLOVI_STATE_DIR", state_);
    env_.set("KLOVI_NOTES_DIR", vault_);
  }

  // destinations.json with an Obsidian vault, a Markdown folder, Apple
  // Notes and Notion, and `importProfile` as the import default.
  void writeDestinations(const std::string& importProfile) {
    // The path is the same on each call, so a second call within a test replaces the profiles and
    // the default of the first. The loops over several profiles rely on this.
    const std::string path = dir_.path() + "/destinations.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the environment names it. The folder paths are pasted into the JSON without escaping,
    // so they must hold no quotes or backslashes.
    std::ofstream(path)
        << R"({"v":1,"defaults":{"import":")" << importProfile << R"("},"profiles":[)"
        << R"({"profile_id":"vault","connector":"obsidian","display_name":"Vault",)"
        << R"("config":{"vault_path":")" << vault_ << R"("}},)"
        << R"({"profile_id":"folder","connector":"markdown_folder",)"
        << R"("display_name":"Folder","config":{"folder_path":")" << folder_ << R"("}},)"
        << R"({"profile_id":"notes","connector":"apple_notes",)"
        << R"("display_name":"Apple Notes",)"
        << R"("config":{"account_name":"iCloud","folder_name":"Meetings"}},)"
        << R"({"profile_id":"notion","connector":"notion",)"
        << R"("display_name":"Team wiki","config":{"data_source_id":"0123456789abcdef0123456789abcdef"}}]})";
    env_.set("KLOVI_DESTINATIONS_FILE", path);
  }

  // Tests change single fields of this input. With the same destination and the default id, two
  // calls describe the same import; a test that wants separate imports in one state folder passes
  // different ids.
  ImportDelivery::Input input(JSONValue::Object where,
                              std::string preferred = "IMPORT_1741064767_42") {
    ImportDelivery::Input in;
    in.destination = std::move(where);
    // The note body says BODY and the transcript says TRANSCRIPT, so a test can tell which of the
    // two reached the note and which the stored artifact.
    in.noteBody = "---\ntitle: \"Weekly\"\n---\n\nBODY\n";
    in.title = "Weekly sync";
    in.format = "srt";
    in.sourceLabel = "/in/weekly.srt";
    in.originalPath = "/in/weekly.srt";
    in.transcriptMarkdown = "TRANSCRIPT";
    // This is `now_` written out in UTC: 1741064767 is 05:06:07 on 4 March 2025. The two are set
    // separately, so a change to one needs the same change to the other.
    in.importedAt = "2025-03-04 05:06:07";
    in.preferredArtifactId = std::move(preferred);
    return in;
  }

  // The dependencies are put together anew on each call from the fixture's members, so a change to
  // `env_` or `now_` between two calls takes effect in the next one.
  [[nodiscard]] std::expected<ImportDelivery::Outcome, ImportDelivery::Failure> deliver(
      const ImportDelivery::Input& in) {
    // Real files; the clock says another time, which the delivery never uses.
    return ImportDelivery::deliver(in,
                                   {platform::FileSystem::posix(), env_, clock_, http_, random_},
                                   now_, platform::TimeZone::utc());
  }

  std::vector<delivery::DeliveryReceipt> receipts() {
    return delivery::ReceiptStore(state_ + "/delivery/receipts.jsonl",
                                  platform::FileSystem::posix())
        .load();
  }

  // Must stay the first member: the three paths below are built from it in their initializers, and
  // members are initialized in the order of their declaration.
  klovi::testing::TempDir dir_;
  std::string state_ = dir_.path() + "/state";
  std::string vault_ = dir_.path() + "/Vault";
  std::string folder_ = dir_.path() + "/Folder";
  platform::FixedEnvironment env_;
  // The fixed seed makes generated ids the same on every run.
  platform::SeededRandom random_{7};
  platform::ManualClock clock_{platform::fromUnixSeconds(1800000000)};
  platform::OfflineHttpClient http_;
  std::chrono::system_clock::time_point now_ = platform::fromUnixSeconds(1741064767);
};

// No destinations file is set, so the inbox note has to find its place from the notes folder in
// the environment alone. The test then follows the same import into the artifact store.
TEST_F(ImportDeliveryTest, InboxNoteLandsInTheSynthesizedVaultWithItsArtifact) {
  auto outcome = deliver(input(destination({{"type", "inbox"}})));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
  const ImportDelivery::Landed* landed = outcome->landed();
  ASSERT_NE(landed, nullptr);
  // The file name joins the title and the import time: "Weekly sync" becomes `weekly-sync`, and
  // "2025-03-04 05:06:07" becomes `2025-03-04_05-06-07`, with no spaces or colons left.
  EXPECT_EQ(landed->path, vault_ + "/inbox/weekly-sync-2025-03-04_05-06-07.md");
  EXPECT_EQ(landed->logLines, std::vector<std::string>{"wrote inbox note: " + landed->path});
  // The preferred id is well formed and not yet taken, so it is used unchanged.
  // ArtifactIdsTakenByOtherImportsGetANumber covers the other two cases.
  EXPECT_EQ(landed->artifactId, "IMPORT_1741064767_42");
  EXPECT_TRUE(landed->receiptRecorded);
  EXPECT_FALSE(outcome->repeat());
  EXPECT_EQ(contents(landed->path), "---\ntitle: \"Weekly\"\n---\n\nBODY\n");

  auto stored =
      delivery::ArtifactStore(state_ + "/delivery/artifacts", platform::FileSystem::posix())
          .load(landed->artifactId);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->kind, delivery::ArtifactKind::importText);
  // The time comes from the `now_` argument. Had the delivery asked the clock, this would be
  // 1800000000.
  EXPECT_EQ(stored->createdAt, 1741064767);
  EXPECT_EQ(stored->source.type, delivery::ArtifactSourceType::import);
  EXPECT_FALSE(stored->source.audioPath.has_value());
  EXPECT_EQ(stored->source.originalPath, "/in/weekly.srt");
  // The artifact keeps the transcript from its own input field, not cut out of the note body,
  // which would have given BODY.
  EXPECT_EQ(stored->content.sections.transcriptMarkdown, "TRANSCRIPT");
  EXPECT_FALSE(stored->content.sections.summaryMarkdown.has_value());
  // The input's front matter holds only a title, so this key was added by the delivery.
  EXPECT_EQ(stored->content.sections.frontmatter->at("generated_by"), "klovi-import");
  // No summary was given and `summaryFailed` was not set, which counts as skipped and is kept
  // apart from failed.
  EXPECT_EQ(stored->summaryStatus, delivery::SummaryStatus::skipped);
}

// The first run carries a failed summary and the second a good one, a minute later. Neither the
// time nor the summary makes it a new import: the second run must point to the first note and
// write nothing.
TEST_F(ImportDeliveryTest, RepeatOfTheSameImportMakesNoSecondNote) {
  ImportDelivery::Input first = input(destination({{"type", "inbox"}}));
  first.summaryFailed = true;
  first.summaryErrorClass = "rate_limit";
  first.summaryMarkdown = "## Summary\n\n> failed";
  auto landed = deliver(first);
  ASSERT_TRUE(landed.has_value());

  // The same marker again, a minute later and with a summary this time.
  now_ += std::chrono::minutes(1);
  ImportDelivery::Input again = input(destination({{"type", "inbox"}}));
  again.summaryMarkdown = "## Summary\n\nShip it.";
  auto repeat = deliver(again);
  ASSERT_TRUE(repeat.has_value()) << repeat.error().description;
  ASSERT_NE(repeat->landed(), nullptr);
  EXPECT_TRUE(repeat->repeat());
  EXPECT_TRUE(repeat->landed()->deduped);
  EXPECT_EQ(repeat->landed()->path, landed->landed()->path);
  EXPECT_EQ(repeat->logLines(),
            std::vector<std::string>{"already delivered to " + landed->landed()->path +
                                     "; nothing written"});
  // The second input has a good summary, yet the outcome reports failed. A repeat describes the
  // note that was delivered the first time, not the input that was just turned away.
  EXPECT_EQ(repeat->summaryStatus(), delivery::SummaryStatus::failed) << "the note delivered";
  EXPECT_EQ(filesBelow(vault_).size(), 1u);
  // One artifact as well as one note: the repeat must not store its newer content under a second
  // id either.
  EXPECT_EQ(filesBelow(state_ + "/delivery/artifacts").size(), 1u);
}

TEST_F(ImportDeliveryTest, ArtifactIdsTakenByOtherImportsGetANumber) {
  ASSERT_TRUE(deliver(input(destination({{"type", "inbox"}}))).has_value());
  // Same id as the first import but, with the new title below, different content. That makes it
  // another import rather than a repeat, so the id gets the suffix `-2` and the note is written.
  ImportDelivery::Input other = input(destination({{"type", "inbox"}}));
  other.title = "Another file";
  auto second = deliver(other);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->artifactId(), "IMPORT_1741064767_42-2");
  EXPECT_FALSE(second->repeat());
  // The spaces and the exclamation mark make this id unusable, so a new one is generated instead
  // of the import failing.
  auto third = deliver(input(destination({{"type", "inbox"}}), "not a valid id!"));
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->artifactId().starts_with("IMPORT_")) << third->artifactId();
  // 7 is the length of "IMPORT_"; the generated part after it has 36 characters.
  EXPECT_EQ(third->artifactId().size(), 7u + 36u);
  // The first and third imports share title and import time and so ask for the same file name.
  // Three files prove that the third did not overwrite the first.
  EXPECT_EQ(filesBelow(vault_).size(), 3u);
}

// Runs four deliveries into one vault, each with its own id so that none counts as a repeat: a
// marker that is found, a note without the marker, a marked note that does not exist, and a new
// note whose name is taken.
TEST_F(ImportDeliveryTest, DestinationsInAVault) {
  writeDestinations("vault");
  fs::create_directories(vault_ + "/Meetings");
  std::ofstream(vault_ + "/Meetings/Weekly.md") << "# Weekly\n\n<!-- m-1 -->\n\nend\n";
  std::ofstream(vault_ + "/Meetings/Taken.md") << "already here\n";

  auto replaced =
      deliver(input(destination({{"type", "marker"},
                                 {"note_path", (vault_ + "/Meetings/Weekly.md").c_str()},
                                 {"marker_id", "m-1"}})));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().description;
  EXPECT_EQ(replaced->logLines(),
            std::vector<std::string>{"replaced marker in " + vault_ + "/Meetings/Weekly.md"});
  EXPECT_NE(contents(vault_ + "/Meetings/Weekly.md").find("BODY"), std::string::npos);

  // No `marker_id` is given and the note holds no marker. Only `note_path` is required; the text
  // then goes to the end of the existing note instead of failing.
  auto appended = deliver(input(
      destination({{"type", "marker"}, {"note_path", (vault_ + "/Meetings/Taken.md").c_str()}}),
      "IMPORT_1_2"));
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(appended->logLines(), std::vector<std::string>{"marker not found, appended to " +
                                                           vault_ + "/Meetings/Taken.md"});

  auto missing = deliver(input(
      destination({{"type", "marker"}, {"note_path", (vault_ + "/Meetings/Gone.md").c_str()}}),
      "IMPORT_1_3"));
  ASSERT_TRUE(missing.has_value());
  // The fallback stays in the folder of the missing note and builds its name from that note and
  // `now_`: `Gone` plus `-from-import-` plus 1741064767.
  EXPECT_EQ(missing->landed()->path, vault_ + "/Meetings/Gone-from-import-1741064767.md");
  EXPECT_EQ(missing->logLines(),
            std::vector<std::string>{"marker dest note missing: " + vault_ +
                                     "/Meetings/Gone.md; falling back to new note"});

  auto beside = deliver(
      input(destination({{"type", "new"}, {"path", (vault_ + "/Meetings/Taken.md").c_str()}}),
            "IMPORT_1_4"));
  ASSERT_TRUE(beside.has_value());
  // A taken name is never overwritten by a new note: `Taken.md` exists, so the number 2 is added,
  // and the log tells of the change before it tells of the write.
  EXPECT_EQ(beside->landed()->path, vault_ + "/Meetings/Taken-2.md");
  EXPECT_EQ(beside->logLines(),
            (std::vector<std::string>{"target Taken.md exists; writing to Taken-2.md instead",
                                      "wrote new note: " + vault_ + "/Meetings/Taken-2.md"}));
}

// The Markdown folder connector cannot replace markers, even where the marker is present as here.
// The import still succeeds with a new note directly in the folder, and the log names both the new
// note and the one left alone.
TEST_F(ImportDeliveryTest, MarkerOnAMarkdownFolderBecomesTheFolderPlacement) {
  writeDestinations("folder");
  std::ofstream(folder_ + "/Weekly.md") << "<!-- m-1 -->\n";
  auto outcome = deliver(input(destination({{"type", "marker"},
                                            {"note_path", (folder_ + "/Weekly.md").c_str()},
                                            {"marker_id", "m-1"}})));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
  const std::string path = outcome->landed()->path;
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder_));
  EXPECT_EQ(
      outcome->logLines(),
      (std::vector<std::string>{"the destination cannot replace a marker; wrote new note: " + path,
                                "no marker was replaced in " + folder_ + "/Weekly.md"}));
  EXPECT_EQ(contents(folder_ + "/Weekly.md"), "<!-- m-1 -->\n");
}

// Neither profile can be finished here, so the outcome is a success that holds `queued()`. Each
// case has its own id because both share one state folder, and the artifact count at the end
// depends on it.
TEST_F(ImportDeliveryTest, AppleNotesAndNotionEndQueuedForTheApplication) {
  const struct {
    const char* profile;
    const char* name;
    const char* marker;
  } cases[] = {{"notes", "Apple Notes", "IMPORT_9_1"}, {"notion", "Team wiki", "IMPORT_9_2"}};
  for (const auto& [profile, name, marker] : cases) {
    SCOPED_TRACE(profile);
    writeDestinations(profile);
    auto outcome = deliver(input(destination({{"type", "inbox"}}), marker));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
    const ImportDelivery::Queued* queued = outcome->queued();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->profileDisplayName, name);
    EXPECT_EQ(queued->logLines,
              std::vector<std::string>{std::string("import queued \u2014 open Klovi to finish "
                                                   "delivery to ") +
                                       name});
    // A queued note has a receipt with status failed. What sets it apart from a lost one is the
    // `klovi_app` fallback together with a retryable error, so code that reads only the status
    // would misjudge it.
    EXPECT_EQ(queued->receipt.status, DeliveryStatus::failed);
    EXPECT_EQ(queued->receipt.fallback, "klovi_app");
    ASSERT_TRUE(queued->receipt.error.has_value());
    EXPECT_EQ(queued->receipt.error->errorClass, delivery::DeliveryErrorClass::permission);
    EXPECT_TRUE(queued->receipt.error->retryable);
    EXPECT_TRUE(
        delivery::ArtifactStore(state_ + "/delivery/artifacts", platform::FileSystem::posix())
            .exists(marker));

    // Run again, the note stays one queued note.
    auto again = deliver(input(destination({{"type", "inbox"}}), marker));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->repeat());
    EXPECT_EQ(again->artifactId(), marker);
  }
  EXPECT_TRUE(filesBelow(vault_).empty());
  // Four deliveries ran, two for each profile, and two artifacts remain: the repeats stored
  // nothing new.
  EXPECT_EQ(filesBelow(state_ + "/delivery/artifacts").size(), 2u);
}

// Each case fails while the destination is being worked out. The two checks at the end show that
// this comes before the artifact is stored, so a refused import leaves neither state nor note
// behind.
TEST_F(ImportDeliveryTest, FailuresBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    JSONValue::Object where;
    std::string destinations;  // empty: none
    std::string message;
  } cases[] = {
      {"new without path", destination({{"type", "new"}}), "", "new destination missing path"},
      {"marker without note", destination({{"type", "marker"}}), "",
       "marker destination missing note_path"},
      {"unknown type", destination({{"type", "email"}}), "", "unknown destination type: email"},
      {"type not text", {{"type", JSONValue::integer(1)}}, "", "unknown destination type: "},
      {"no import default", destination({{"type", "inbox"}}),
       R"({"v":1,"defaults":{"meeting":"a"},"profiles":[]})",
       "destinations.json names no default profile for import-text"},
      {"default names nothing", destination({{"type", "inbox"}}),
       R"({"v":1,"defaults":{"import":"gone"},"profiles":[]})",
       "no destination profile gone (no profiles are set up)"},
      {"not json", destination({{"type", "inbox"}}), "{",
       "destinations.json: DestinationProfileStore: malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment keeps its value from one round to the next, so the cases without a
    // destinations file must stand before those with one. Placed later, such a case would still
    // see the file of the case before it.
    if (!c.destinations.empty()) {
      std::ofstream(dir_.path() + "/d.json") << c.destinations;
      env_.set("KLOVI_DESTINATIONS_FILE", dir_.path() + "/d.json");
    }
    auto outcome = deliver(input(c.where));
    ASSERT_FALSE(outcome.has_value());
    // Compares only the beginning, because the message for malformed JSON goes on with details of
    // the parse error.
    EXPECT_TRUE(outcome.error().description.starts_with(c.message)) << outcome.error().description;
  }
  EXPECT_TRUE(filesBelow(state_).empty());
  EXPECT_TRUE(filesBelow(vault_).empty());
}

// check() turns down what deliver() would turn down for the destination,
// in the same words, and lets through what deliver() lands or queues.
TEST_F(ImportDeliveryTest, CheckAgreesWithTheDeliveryWithoutWriting) {
  // Lies beside the vault in the same temporary folder, so the vault can be left with a single
  // `..` step. The refusal for that case shows the resolved path, not the one with `..` in it.
  const std::string outside = dir_.path() + "/elsewhere";
  fs::create_directories(outside);
  std::ofstream(outside + "/Weekly.md") << "<!-- m-1 -->\n";
  std::ofstream(vault_ + "/Weekly.md") << "<!-- m-1 -->\n";
  // A refusal names the path that would be written, not always the one asked for: a missing
  // `Gone.md` outside the vault is refused as `Gone-from-import-1741064767.md`. Destinations that
  // do not use the given path, such as Apple Notes or a marker on a Markdown folder, are not
  // refused for it.
  const struct {
    const char* name;
    const char* profile;  // the import default
    JSONValue::Object where;
    std::string refusal;  // empty: the note lands or is queued
  } cases[] = {
      {"inbox", "vault", destination({{"type", "inbox"}}), ""},
      {"new note in the vault", "vault",
       destination({{"type", "new"}, {"path", (vault_ + "/Deep/New.md").c_str()}}), ""},
      {"marked note in the vault", "vault",
       destination({{"type", "marker"},
                    {"note_path", (vault_ + "/Weekly.md").c_str()},
                    {"marker_id", "m-1"}}),
       ""},
      {"misspelled type", "vault", destination({{"type", "nwe"}}), "unknown destination type: nwe"},
      {"new note outside the vault", "vault",
       destination({{"type", "new"}, {"path", (outside + "/New.md").c_str()}}),
       outside + "/New.md lies outside the vault"},
      {"new note climbing out", "vault",
       destination({{"type", "new"}, {"path", (vault_ + "/../elsewhere/New.md").c_str()}}),
       outside + "/New.md lies outside the vault"},
      {"marked note outside the vault", "vault",
       destination({{"type", "marker"},
                    {"note_path", (outside + "/Weekly.md").c_str()},
                    {"marker_id", "m-1"}}),
       outside + "/Weekly.md lies outside the vault"},
      {"missing marked note outside the vault", "vault",
       destination({{"type", "marker"}, {"note_path", (outside + "/Gone.md").c_str()}}),
       outside + "/Gone-from-import-1741064767.md lies outside the vault"},
      {"new note outside the folder", "folder",
       destination({{"type", "new"}, {"path", (outside + "/New.md").c_str()}}),
       outside + "/New.md lies outside the destination folder"},
      {"marked note on the folder: its own placement", "folder",
       destination({{"type", "marker"},
                    {"note_path", (outside + "/Weekly.md").c_str()},
                    {"marker_id", "m-1"}}),
       ""},
      {"Apple Notes keeps no paths", "notes",
       destination({{"type", "new"}, {"path", (outside + "/New.md").c_str()}}), ""},
      {"profile folder gone", "gone", destination({{"type", "inbox"}}),
       "profile gone: folder_path is not an existing directory: " + dir_.path() + "/Gone"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeDestinations(c.profile);
    // writeDestinations() has no profile called gone, so this case points the environment at a
    // file of its own. Its folder is never created. The next call of writeDestinations() would
    // point the environment back.
    if (std::string_view(c.profile) == "gone") {
      const std::string path = dir_.path() + "/d.json";
      std::ofstream(path) << R"({"v":1,"defaults":{"import":"gone"},"profiles":[)"
                          << R"({"profile_id":"gone","connector":"markdown_folder",)"
                          << R"("display_name":"Gone","config":{"folder_path":")" << dir_.path()
                          << R"(/Gone"}}]})";
      env_.set("KLOVI_DESTINATIONS_FILE", path);
    }
    // Taken after the destinations file is written and over the whole temporary folder, so a file
    // that check() made anywhere in it would show.
    const auto before = filesBelow(dir_.path());
    // check() gets the destination but no note. It still needs `now_`, since the fallback name for
    // a missing marked note contains that time.
    auto checked =
        ImportDelivery::check(c.where, delivery::ArtifactKind::importText,
                              {platform::FileSystem::posix(), env_, clock_, http_, random_}, now_);
    EXPECT_EQ(filesBelow(dir_.path()), before);
    // Each round has its own id, so no case can pass merely as a repeat of an earlier one.
    auto outcome = deliver(input(c.where, "IMPORT_1741064767_" + std::to_string(++run)));
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().description;
      EXPECT_TRUE(outcome.has_value()) << outcome.error().description;
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    // Both calls are compared with the same full text, which ties their wording together: changing
    // a message in only one of them fails here.
    EXPECT_EQ(checked.error().description, c.refusal);
    EXPECT_EQ(checked.error().errorClass, delivery::DeliveryErrorClass::config);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().description, c.refusal);
  }
  // Several cases named this note with its marker, and one of them was delivered to the Markdown
  // folder. None may have touched it.
  EXPECT_EQ(contents(outside + "/Weekly.md"), "<!-- m-1 -->\n");
}

TEST_F(ImportDeliveryTest, StoredBytesAreTheArtifactFileSize) {
  ImportDelivery::Input in = input(destination({{"type", "inbox"}}));
  // Holds characters whose stored size differs from their count: JSON escapes the quotes, the
  // backslash, the tab and the line ends, and the accented letter takes more than one byte in
  // UTF-8. An estimate from plain text length would miss the file size.
  in.transcriptMarkdown = "**Ana** _[00:01]_\nCaf\u00e9 \"quoted\" \\ tab\there.\n\n";
  in.noteBody = "---\ntitle: \"Weekly\"\n---\n\n" + in.transcriptMarkdown;
  in.summaryMarkdown = "## Summary\n\nShip it.";
  // Asked before the delivery, with the same input and the same `now_`. The answer must match to
  // the byte the file that deliver() writes afterwards.
  const std::optional<std::size_t> bytes = ImportDelivery::storedBytes(in, now_);
  auto outcome = deliver(in);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, fs::file_size(state_ + "/delivery/artifacts/IMPORT_1741064767_42.json"));
}

}  // namespace
}  // namespace klovi::engine
