// What a person meets when they first use `klovi` by hand, run as child
// processes: each refusal names what is wrong and how to put it right, with
// its exit status, and leaves nothing behind (no receipt, no temporary
// file); the command lines a person naturally types work.
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

// Cases here run the real command line against `sandbox_` and then look at the exit status, both
// output streams and the folders on disk. The two helpers serve both ends of that: one builds a
// profile for the destinations document, the other shows what a run left behind.
class FirstUseTest : public KloviTest {
 protected:
  // The arguments are pasted into the JSON without escaping, so a quote or backslash in either
  // would break the document. The id doubles as the display name.
  std::string vaultProfile(const std::string& id, const std::string& vault) {
    return R"({"profile_id":")" + id + R"(","connector":"obsidian","display_name":")" + id +
           R"(","config":{"vault_path":")" + vault + R"("}})";
  }

  // Every file under the sandbox's notes folders, temporary ones included.
  static std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> files;
    // The directory iterator throws on a path that does not exist, so a missing folder counts as
    // holding nothing. An empty result therefore does not prove that the folder is there.
    if (!std::filesystem::exists(folder)) return files;
    // The iterator yields subfolders as well as files: a note at sub/a.md would give two entries,
    // sub and sub/a.md. A size of 1 in the tests below thus means one entry directly in the
    // folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      files.push_back(entry.path().string());
    }
    return files;
  }
};

// The cases share one sandbox and one stored artifact, and differ in the destinations document,
// the environment and the arguments. Since nothing clears the receipts or the folders between
// cases, the checks after the loop cover every run at once.
TEST_F(FirstUseTest, RefusalsSayWhatToDoAndWriteNothing) {
  sandbox_.makeDirectory("notes");
  sandbox_.makeDirectory("vault");
  sandbox_.write("a file", "not a folder\n");
  // The artifact exists before the first run, so a refusal cannot be blamed on an unknown id.
  createArtifact("m-1", "# Standup\n");
  // Neither this file nor its parent folder is created by the test, so the variable names
  // something that is really missing.
  const std::string missingDocument = sandbox_.path("elsewhere/destinations.json");
  struct Case {
    std::string name;
    // The destinations document's text; "" writes none.
    std::string document;
    std::vector<std::string> variables;
    // True means that the sandbox does not name its own document, which is why the loop passes the
    // negated value on.
    bool unnamedDocument;
    // Given without --porcelain, which the loop appends to each case.
    std::vector<std::string> args;
    int status;
    std::string message;  // the first line of standard error starts with it
  };
  // Left open inside the profiles array: each case that uses it adds its profiles and the closing
  // brackets. The default sends meetings to "notes", so the profile under test carries that id and
  // is the one the delivery picks.
  const std::string oneFolder = R"({"v":1,"defaults":{"meeting":"notes"},"profiles":[)";
  // A fault in the destinations setup is expected to end with 4, and a fault in the command line
  // with 2. The document is sound in the cases that expect 2, so the missing option is what gets
  // refused. An empty --target-note= counts as missing, just like leaving it out.
  const Case cases[] = {
      {"no destinations file anywhere",
       "",
       {},
       true,
       {"deliver", "m-1"},
       4,
       "klovi: no destinations file: looked for " + sandbox_.homeDestinationsFile() +
           " (KLOVI_DESTINATIONS_FILE names another); write one there"},
      {"KLOVI_DESTINATIONS_FILE names a missing file",
       "",
       {"KLOVI_DESTINATIONS_FILE=" + missingDocument},
       true,
       {"deliver", "m-1"},
       4,
       "klovi: KLOVI_DESTINATIONS_FILE names " + missingDocument +
           ", which does not exist; write the destinations document there or unset the "
           "variable"},
      {"a folder path that is a number",
       oneFolder + R"({"profile_id":"notes","connector":"markdown_folder","config":)"
                   R"({"folder_path":42}}]})",
       {},
       false,
       {"deliver", "m-1"},
       4,
       "klovi: profile notes: config.folder_path must be a string"},
      {"a vault path that is a file",
       oneFolder + vaultProfile("notes", sandbox_.path("a file")) + "]}",
       {},
       false,
       {"deliver", "m-1"},
       4,
       "klovi: profile notes: vault_path is not an existing directory: " + sandbox_.path("a file")},
      {"two profiles with one id",
       oneFolder + folderProfile("notes", sandbox_.path("notes")) + "," +
           vaultProfile("notes", sandbox_.path("vault")) + "]}",
       {},
       false,
       {"deliver", "m-1"},
       4,
       "klovi: profile notes: duplicate profile_id (reads are first-match, so the duplicate "
       "would be shadowed)"},
      {"a marker replacement without its note",
       oneFolder + vaultProfile("notes", sandbox_.path("vault")) + "]}",
       {},
       false,
       {"deliver", "m-1", "--operation=anchored_replace"},
       2,
       "klovi: --operation=anchored_replace needs --target-note=<path>"},
      {"an append to a vault without its note",
       oneFolder + vaultProfile("notes", sandbox_.path("vault")) + "]}",
       {},
       false,
       {"deliver", "m-1", "--operation=append", "--target-note="},
       2,
       "klovi: --operation=append needs --target-note=<path>"},
      {"an append to a folder without a running note or a note named",
       oneFolder + folderProfile("notes", sandbox_.path("notes")) + "]}",
       {},
       false,
       {"deliver", "m-1", "--operation=append"},
       2,
       "klovi: --operation=append needs --target-note=<path>"},
      {"a summary update without the recording it is anchored on",
       oneFolder + vaultProfile("notes", sandbox_.path("vault")) + "]}",
       {},
       false,
       {"deliver", "m-1", "--operation=targeted_update", "--target-note=Meeting.md"},
       2,
       "klovi: --operation=targeted_update needs --anchor-marker=<audio path>: the recording "
       "whose summary block the note holds (artifact m-1 names none)"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's document, because a case with an empty document writes none and
    // would otherwise find the old one. Removing a file that is not there is no error.
    std::filesystem::remove(sandbox_.destinationsFile());
    if (!c.document.empty()) sandbox_.write("destinations.json", c.document);
    // Set again for each case, even to the usual values, because the cases need different settings
    // and must not depend on their order.
    sandbox_.nameDestinationsFile(!c.unnamedDocument);
    sandbox_.setVariables(c.variables);
    std::vector<std::string> args = c.args;
    args.push_back("--porcelain");
    Answer run = sandbox_.klovi(args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    // Compares the beginning of the line, so a message may continue after the expected text
    // without failing the case.
    EXPECT_TRUE(run.firstErrLine().starts_with(c.message))
        << c.name << "\n  got: " << run.firstErrLine() << "\n  not: " << c.message;
    // With --porcelain a refusal is still reported on standard output as a "failed" line, besides
    // the sentence on standard error, so a calling program gets an answer in both outcomes.
    DeliveryPorcelain line = DeliveryPorcelain::parse(run.out);
    EXPECT_EQ(line.status, "failed") << c.name;
  }
  // Checked once after the loop: a receipt from any case would still be here, although a failure
  // would not tell which case wrote it.
  EXPECT_FALSE(Sandbox::exists(sandbox_.receiptsPath()));
  EXPECT_TRUE(filesUnder(sandbox_.path("notes")).empty());
  EXPECT_TRUE(filesUnder(sandbox_.path("vault")).empty());
}

// Every profile that shares an id is marked invalid, the first one included, although reads would
// pick it. The profile in between stays valid, so the fault does not spread to its neighbours.
TEST_F(FirstUseTest, DestinationsListCallsNoDuplicateUsable) {
  sandbox_.makeDirectory("notes");
  sandbox_.makeDirectory("vault");
  // The repeated id belongs to a folder first and to a vault later, which shows that ids must be
  // unique across connectors. Both paths exist, so the id is the one thing wrong.
  writeDestinations({folderProfile("notes", sandbox_.path("notes")),
                     vaultProfile("vault", sandbox_.path("vault")),
                     vaultProfile("notes", sandbox_.path("vault"))});
  Answer run = sandbox_.klovi({"destinations", "list", "--json"});
  // Listing succeeds even with invalid profiles, because the verdicts are its answer; `deliver`
  // refuses a document with a duplicate id with status 4.
  ASSERT_EQ(run.status, 0) << run.err;
  auto listing = DeliveryAnswers::destinations(run.status, run.out);
  ASSERT_TRUE(listing.has_value()) << run.out;
  const auto& profiles = listing->profiles;
  // Stops the test here on a wrong count, since the indexing below would run past the end.
  ASSERT_EQ(profiles.size(), 3u);
  // Positions 0 and 2 hold the two "notes" profiles, in the order they were written.
  for (size_t i : {0u, 2u}) {
    const auto& profile = profiles[i];
    // The verdict is optional, and an absent value does not equal false, so a profile without a
    // verdict fails here too.
    EXPECT_EQ(profile.valid, false) << i;
    EXPECT_EQ(profile.errorMessage,
              "profile notes: duplicate profile_id (reads are first-match, so the duplicate "
              "would be shadowed)");
  }
  EXPECT_EQ(profiles[1].valid, true);
}

TEST_F(FirstUseTest, AnEmptyNoteIsNotStored) {
  useNotesFolder();
  // The second text has spaces, a tab and line breaks but nothing visible, so blank input must be
  // treated like no input at all.
  for (const std::string& markdown : {std::string(), std::string("\n  \n\t\n")}) {
    // The lone "-" makes the command read the Markdown from standard input, which is the second
    // argument of this call.
    Answer run = sandbox_.klovi(
        {"artifact", "create", "--id=m-1", "--kind=meeting", "--markdown", "-", "--title=Standup"},
        markdown);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.firstErrLine(),
              "klovi: the Markdown on standard input is empty; nothing was stored");
    EXPECT_EQ(run.out, "");
  }
  // The id is free after the refusals, so the same id can still be used for a real note.
  EXPECT_FALSE(Sandbox::exists(sandbox_.artifactPath("m-1")));
  // The artifacts folder may be absent or present but empty. The existence test has to come first,
  // because is_empty throws on a missing path; looking at the whole folder also catches temporary
  // files under other names.
  EXPECT_FALSE(Sandbox::exists(sandbox_.path("state/delivery/artifacts")) &&
               !std::filesystem::is_empty(sandbox_.path("state/delivery/artifacts")));
}

TEST_F(FirstUseTest, ADocumentUnderTheHomeFolderIsFoundWithoutTheVariable) {
  sandbox_.makeDirectory("notes");
  // Without this the variable would name the sandbox's own document, and the lookup under the home
  // folder would not be exercised.
  sandbox_.nameDestinationsFile(false);
  sandbox_.write("home/.config/klovi/destinations.json",
                 R"({"v":1,"defaults":{"meeting":"notes"},"profiles":[)" +
                     folderProfile("notes", sandbox_.path("notes")) + "]}");
  createArtifact("m-1", "# Standup\n");
  Answer run = sandbox_.klovi({"deliver", "m-1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Without --porcelain the answer is a sentence. The receipt id differs from run to run, so the
  // comparison stops just before it.
  EXPECT_TRUE(run.out.starts_with("delivered m-1 to notes (create), receipt ")) << run.out;
  EXPECT_EQ(filesUnder(sandbox_.path("notes")).size(), 1u);
}

// Takes the sample document out of the refusal's hint and uses it unchanged, so the hint cannot
// drift away from what the program accepts.
TEST_F(FirstUseTest, TheDocumentTheRefusalShowsDeliversAsWritten) {
  sandbox_.nameDestinationsFile(false);
  // The sample delivers into this folder, so it has to exist before the second run.
  sandbox_.makeDirectory("home/Notes");
  createArtifact("m-1", "# Standup\n");
  Answer refused = sandbox_.klovi({"deliver", "m-1"});
  ASSERT_EQ(refused.status, 4);
  ASSERT_EQ(refused.errLineCount(), 2) << refused.err;
  // Skips the first line, which is the refusal itself. The line count checked above guarantees the
  // line break that this relies on.
  const std::string hint = refused.err.substr(refused.err.find('\n') + 1);
  // The sample runs from the first brace up to the remark about a vault, so rewording that remark
  // in the program means changing the search text here as well.
  const size_t from = hint.find('{');
  const size_t to = hint.find(" (an Obsidian vault");
  ASSERT_NE(from, std::string::npos) << hint;
  ASSERT_NE(to, std::string::npos) << hint;
  sandbox_.write("home/.config/klovi/destinations.json", hint.substr(from, to - from));
  // The same command as before, now succeeding: the artifact outlived the refusal, and the
  // document was all that was lacking.
  Answer run = sandbox_.klovi({"deliver", "m-1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(filesUnder(sandbox_.path("home/Notes")).size(), 1u);
}

// The documents a new user copies from the README's "Use it yourself".
std::vector<std::string> readmeDestinations() {
  const std::string readme = Sandbox::read(KLOVI_README);
  std::vector<std::string> documents;
  // If the heading is gone, `section` is npos, the search for a fence finds nothing and the list
  // comes back empty, which the caller's count check reports.
  const size_t section = readme.find("## Use it yourself");
  // Starting one character later keeps the search off the section's own heading. For the last
  // section `end` is npos, and the loop still stops because a failed find is not less than npos.
  const size_t end = readme.find("\n## ", section + 1);
  for (size_t at = readme.find("```json\n", section); at < end; at = readme.find("```json\n", at)) {
    // Steps over the opening fence: three backticks, "json" and the line break make 8 characters.
    at += 8;
    const size_t close = readme.find("```", at);
    documents.push_back(readme.substr(at, close - at));
    // Continues from the closing fence, which is not followed by "json" and so is not taken for
    // the start of another block.
    at = close;
  }
  return documents;
}

TEST_F(FirstUseTest, TheReadmesDestinationsDeliverAsWritten) {
  sandbox_.nameDestinationsFile(false);
  sandbox_.makeDirectory("home/Notes");
  sandbox_.makeDirectory("home/Vault/.obsidian");
  const std::vector<std::string> documents = readmeDestinations();
  ASSERT_EQ(documents.size(), 2u) << "a Markdown folder and an Obsidian vault";
  // Paired by position with the README's blocks, so their order there matters. The vault is
  // checked at its inbox folder, since counting from its root would include the .obsidian folder
  // too.
  const std::string folders[] = {"home/Notes", "home/Vault/inbox"};
  for (size_t i = 0; i < documents.size(); ++i) {
    sandbox_.write("home/.config/klovi/destinations.json", documents[i]);
    // A fresh id for each document keeps the second delivery apart from the first one's artifact
    // and receipt.
    const std::string id = "standup-" + std::to_string(i);
    createArtifact(id, "# Standup\n\nShip on Friday.\n");
    Answer run = sandbox_.klovi({"deliver", id});
    ASSERT_EQ(run.status, 0) << documents[i] << run.err;
    EXPECT_EQ(filesUnder(sandbox_.path(folders[i])).size(), 1u) << folders[i];
  }
}

TEST_F(FirstUseTest, ARelativeTargetNoteIsTakenInsideTheDestination) {
  sandbox_.makeDirectory("notes");
  sandbox_.write("notes/Running note.md", "# Running\n");
  // Two markers in one note let two replacements hit the same file, each at its own place.
  sandbox_.write("vault/Meetings/Weekly.md", "# Weekly\n<!-- m-2 -->\n<!-- agenda -->\n");
  writeDestinations({folderProfile("notes", sandbox_.path("notes")),
                     vaultProfile("vault", sandbox_.path("vault"))});
  createArtifact("m-1", "- first entry\n");
  createArtifact("m-2", "Decided to ship.\n");
  createArtifact("m-3", "Agenda agreed.\n");

  Answer appended = deliver("m-1", "append", "notes", "Running note.md");
  ASSERT_EQ(appended.status, 0) << appended.err;
  DeliveryPorcelain line = DeliveryPorcelain::parse(appended.out);
  EXPECT_EQ(line.path, sandbox_.path("notes/Running note.md"));
  // The append keeps the old text and puts a blank line before the new entry: "# Running\n", then
  // "\n", then "- first entry\n".
  EXPECT_EQ(Sandbox::read(sandbox_.path("notes/Running note.md")), "# Running\n\n- first entry\n");

  // The marker is the artifact's id unless --anchor-marker names another.
  Answer replaced = deliver("m-2", "anchored_replace", "vault", "Meetings/Weekly.md");
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  // Spelled out in full because this call also passes an anchor marker, so that m-3 lands at
  // "agenda" rather than at a marker with its own id.
  Answer agenda = sandbox_.klovi({"deliver", "m-3", "--operation=anchored_replace",
                                  "--target-note=Meetings/Weekly.md", "--anchor-marker=agenda",
                                  "--to=vault", "--porcelain"});
  ASSERT_EQ(agenda.status, 0) << agenda.err;
  // Read after both replacements, so it also proves that the second one kept the text put in by
  // the first.
  const std::string weekly = Sandbox::read(sandbox_.path("vault/Meetings/Weekly.md"));
  EXPECT_NE(weekly.find("Decided to ship."), std::string::npos) << weekly;
  EXPECT_NE(weekly.find("Agenda agreed."), std::string::npos) << weekly;
  // The new text takes the marker's place instead of standing beside it, so neither marker is
  // left.
  EXPECT_EQ(weekly.find("<!-- m-2 -->"), std::string::npos) << weekly;
  EXPECT_EQ(weekly.find("<!-- agenda -->"), std::string::npos) << weekly;

  // Taken inside the folder, a way out of it is still refused.
  createArtifact("m-4", "- second entry\n");
  Answer outside = deliver("m-4", "append", "notes", "../outside.md");
  EXPECT_EQ(outside.status, 1);
  // The path is shown as joined, with its "..", so the person recognises what they typed.
  EXPECT_EQ(outside.firstErrLine(), "klovi: " + sandbox_.path("notes/../outside.md") +
                                        " lies outside the destination folder");
  EXPECT_FALSE(Sandbox::exists(sandbox_.path("outside.md")));
}

TEST_F(FirstUseTest, AckClosesWhatTheOutboxListsAndSaysSo) {
  useNotesFolder();
  createArtifact("m-1", "# Saved before any delivery\n");
  createArtifact("m-2", "# Standup\n");
  // The append targets a note that does not exist and fails instead of creating it, which leaves
  // m-2 owed with a failed receipt while m-1 has none.
  Answer failed = deliver("m-2", "append", "notes", "Missing.md");
  ASSERT_EQ(failed.status, 1) << failed.err;

  // The hint of an unknown key is a command that works, without --json.
  Answer unknown = sandbox_.klovi({"delivery", "ack", "m-9"});
  EXPECT_EQ(unknown.status, 3);
  EXPECT_NE(unknown.err.find("(`klovi deliveries list --failed` shows both)"), std::string::npos);
  Answer table = sandbox_.klovi({"deliveries", "list", "--failed"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("artifact\treason\tprofile\treceipt\terror\n")) << table.out;
  // The leading line break ties the match to the start of a row, and "-" stands for each value
  // that a note without any attempt lacks.
  EXPECT_NE(table.out.find("\nm-1\tnever_attempted\t-\t-\t-\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("\nm-2\tfailed\tnotes\t"), std::string::npos) << table.out;

  // Covers both reasons for being owed: m-1 has no receipt to take a destination from and is
  // recorded at the default for its kind, while m-2 failed at "notes".
  for (const std::string& id : {std::string("m-1"), std::string("m-2")}) {
    Answer ack = sandbox_.klovi({"delivery", "ack", id, "--reason=checked by hand"});
    ASSERT_EQ(ack.status, 0) << id << ": " << ack.err;
    EXPECT_TRUE(ack.out.starts_with("acknowledged " + id + " at notes, receipt ")) << ack.out;
    // A repeated acknowledgement succeeds with different wording, so running the command twice
    // does no harm and does not look like a new record.
    Answer again = sandbox_.klovi({"delivery", "ack", id});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.starts_with("already delivered " + id + " at notes, receipt "))
        << again.out;
  }
  Answer empty = sandbox_.klovi({"deliveries", "list", "--failed"});
  EXPECT_EQ(empty.out, "no note is owed a delivery\n");
  EXPECT_EQ(failedListing().entries.size(), 0u);
  // Nothing was written into the folder: an acknowledgement only records.
  EXPECT_TRUE(filesUnder(sandbox_.path("notes")).empty());
}

TEST_F(FirstUseTest, AckOfANeverAttemptedNoteNeedsADestinationForItsKind) {
  // The defaults cover meetings alone, so a quick note has no destination that an acknowledgement
  // could name.
  writeDestinations({folderProfile("notes", sandbox_.path("notes"))}, R"({"meeting":"notes"})");
  createArtifact("q-1", "- 10:00 thought\n", "quick-note");
  Answer ack = sandbox_.klovi({"delivery", "ack", "q-1"});
  EXPECT_EQ(ack.status, 4);
  EXPECT_EQ(ack.firstErrLine(),
            "klovi: artifact q-1 was never delivered and the destinations document names no "
            "default destination for quick-note notes to record it at");
  // The refusal comes before anything is recorded, so the ledger is not even created.
  EXPECT_FALSE(Sandbox::exists(sandbox_.receiptsPath()));
}

TEST_F(FirstUseTest, SystemErrorsComeWithTheirSentence) {
  useNotesFolder();
  // A file where the state folder's delivery folder belongs.
  sandbox_.write("state/delivery", "");
  Answer run = sandbox_.klovi(
      {"artifact", "create", "--id=m-1", "--kind=meeting", "--markdown", "-", "--title=Standup"},
      "# Standup\n");
  EXPECT_EQ(run.status, 1);
  // Number 20 is ENOTDIR on Linux and macOS: a path component is a file. Just the ending is
  // compared, which leaves the operation and path before it free.
  EXPECT_TRUE(run.firstErrLine().ends_with(": not a directory (errno 20)")) << run.err;
}

}  // namespace
}  // namespace klovi::cli::testing
