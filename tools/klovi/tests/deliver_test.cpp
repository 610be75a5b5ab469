// `klovi deliver` and `klovi delivery retry`, run as child processes; every
// answer is read under the client's porcelain rules.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

class DeliverTest : public KloviTest {};

TEST_F(DeliverTest, DeliversOnceAndAnswersARepeatFromTheJournal) {
  useNotesFolder();
  createArtifact("m-1", "# Standup\n\nShip it.\n");

  Answer first = deliver("m-1", "create");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  DeliveryPorcelain line = DeliveryPorcelain::parse(first.out);
  ASSERT_TRUE(line.isWellFormed()) << first.out;
  // The field count is fixed: an empty error class, as here, still takes up its place in the line.
  EXPECT_EQ(line.fieldCount, 6);
  EXPECT_EQ(line.status, "delivered");
  EXPECT_EQ(line.operation, "create");
  EXPECT_FALSE(line.deduped);
  EXPECT_EQ(line.errorClass, "");
  // The command picks the file name, so only the folder is checked, by a prefix search from
  // position 0.
  ASSERT_EQ(line.path.rfind(sandbox_.path("notes/"), 0), 0u) << line.path;
  EXPECT_NE(Sandbox::read(line.path).find("Ship it."), std::string::npos);
  EXPECT_EQ(ledgerLines().size(), 2u);  // intent + delivered

  // The same artifact, operation and destination again. The answer must give the path of the first
  // delivery and be marked deduped, and the ledger must stay at 2 lines, which shows that no
  // second attempt was started.
  Answer again = deliver("m-1", "create");
  ASSERT_EQ(again.status, 0) << again.err;
  DeliveryPorcelain repeat = DeliveryPorcelain::parse(again.out);
  ASSERT_TRUE(repeat.isWellFormed());
  EXPECT_EQ(repeat.status, "delivered");
  EXPECT_TRUE(repeat.deduped);
  EXPECT_EQ(repeat.path, line.path);
  EXPECT_EQ(ledgerLines().size(), 2u);
}

TEST_F(DeliverTest, ATabInTheLandedPathDoesNotSplitThePorcelainLine) {
  useNotesFolder();
  createArtifact("m-1", "# Notes\n");
  // The file on disk keeps its tab, as the next lines check. Only the porcelain line is altered,
  // because a raw tab there would be read as a field separator and give more than 6 fields.
  Answer run = deliver("m-1", "create", "notes", sandbox_.path("notes/a\tb.md"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Sandbox::exists(sandbox_.path("notes/a\tb.md")));
  DeliveryPorcelain line = DeliveryPorcelain::parse(run.out);
  EXPECT_EQ(line.fieldCount, 6);
  // The reported path has a space where the file name has a tab, so in this case it cannot be used
  // to open the note.
  EXPECT_EQ(line.path, sandbox_.path("notes/a b.md"));
  EXPECT_EQ(line.rawDeduped, "false");
}

TEST_F(DeliverTest, RefusalsNameTheirClassExitStatusAndWriteNothing) {
  sandbox_.makeDirectory("notes");
  // The defaults are chosen to give three outcomes: meeting leads to a real profile, import names
  // one that is not in the list, and quick-note has no default at all.
  writeDestinations({folderProfile("notes", sandbox_.path("notes")),
                     R"({"profile_id":"apple","connector":"apple_notes","config":{}})"},
                    R"({"meeting":"notes","import":"gone"})");
  createArtifact("m-1", "# Notes\n");
  createArtifact("i-1", "# Imported\n", "import-text");
  createArtifact("q-1", "- 10:00 thought\n", "quick-note");
  // The payload file really exists, so the create that is given it is refused for its operation.
  // The missing file case adds ".gone" to the same path.
  const std::string payload = sandbox_.path("summary.md");
  sandbox_.write("summary.md", "## Summary\n");
  // a1.json holding another artifact's record (copied over, or damaged).
  createArtifact("zz-other", "# Other\n");
  // Leaves the file of a1 holding a record whose own id is zz-other, so the id inside the file and
  // the id asked for disagree.
  std::filesystem::rename(sandbox_.artifactPath("zz-other"), sandbox_.artifactPath("a1"));

  // Exit status and error class are separate answers: config comes with 2 when the command line is
  // at fault and with 4 when the setup or the combination of options is, so each case states both.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string errorClass;
    std::string message;
  };
  // Two of the not_found cases list the known profiles in the order of the destinations document,
  // so reordering the profiles above changes the expected messages.
  const Case cases[] = {
      {"missing artifact",
       {"deliver", "nope", "--operation=create"},
       3,
       "not_found",
       "klovi: no artifact nope"},
      {"unknown profile",
       {"deliver", "m-1", "--operation=create", "--to=elsewhere"},
       3,
       "not_found",
       "klovi: no destination profile elsewhere (profiles: notes, apple)"},
      {"apple notes profile without an account",
       {"deliver", "m-1", "--operation=create", "--to=apple"},
       4,
       "config",
       "klovi: profile apple: needs config.account_id or config.account_name \u2014 re-run the "
       "Apple Notes destination picker"},
      {"default names no profile",
       {"deliver", "i-1", "--operation=create"},
       3,
       "not_found",
       "klovi: no destination profile gone (profiles: notes, apple)"},
      {"no default for the kind",
       {"deliver", "q-1", "--operation=append"},
       4,
       "config",
       "klovi: no default destination for quick-note notes; pass --to=<profile-id>"},
      {"unknown operation",
       {"deliver", "m-1", "--operation=publish"},
       2,
       "config",
       "klovi: unknown operation 'publish'"},
      {"invalid artifact id",
       {"deliver", "../m-1", "--operation=create"},
       2,
       "config",
       "klovi: invalid artifact id '../m-1': contains characters outside [A-Za-z0-9._-]"},
      {"payload on a create",
       {"deliver", "m-1", "--operation", "create", "--payload", payload},
       4,
       "config",
       "klovi: a payload applies only to targeted_update; create takes its body from the "
       "artifact"},
      {"missing payload file",
       {"deliver", "m-1", "--operation=targeted_update", "--payload=" + payload + ".gone"},
       3,
       "not_found",
       "klovi: no file " + payload + ".gone"},
      {"flag where a value belongs",
       {"deliver", "m-1", "--operation", "--force"},
       2,
       "config",
       "klovi: flag --operation needs a value"},
      {"artifact file holding another artifact",
       {"deliver", "a1", "--operation=create"},
       1,
       "io",
       "klovi: artifact a1 cannot be read: NoteArtifact: malformed \u2014 artifact a1 holds "
       "zz-other"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // An empty --target-note is added to every case and must not alter the refusal or cause one of
    // its own.
    args.push_back("--target-note=");
    // With --porcelain even a usage error answers with a well-formed failed line on standard
    // output, beside the message on standard error.
    args.push_back("--porcelain");
    Answer run = sandbox_.klovi(args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.firstErrLine(), c.message) << c.name;
    DeliveryPorcelain line = DeliveryPorcelain::parse(run.out);
    EXPECT_TRUE(line.isWellFormed()) << c.name << ": " << run.out;
    EXPECT_EQ(line.status, "failed") << c.name;
    EXPECT_EQ(line.errorClass, c.errorClass) << c.name;
  }
  // These refusals come before any attempt is journaled, so the ledger file is never created. A
  // write that fails later does leave an intent and a failed line.
  EXPECT_FALSE(Sandbox::exists(sandbox_.receiptsPath()));
  EXPECT_FALSE(Sandbox::exists(sandbox_.artifactPath("zz-other")));
  // The folder itself was made by this test, so it is the emptiness that shows no note was
  // written.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.path("notes")));
}

TEST_F(DeliverTest, AnUnknownProfileWithNoneSetUpSaysSo) {
  // An empty profile list is a valid document, so the answer is not_found (3) and not an invalid
  // setup (4), and the message replaces the list of profiles with a remark that there are none.
  writeDestinations({}, "{}");
  createArtifact("m-1", "# Notes\n");
  Answer run = sandbox_.klovi({"deliver", "m-1", "--operation=create", "--to=note"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.firstErrLine(), "klovi: no destination profile note (no profiles are set up)");
  EXPECT_FALSE(Sandbox::exists(sandbox_.receiptsPath()));
}

TEST_F(DeliverTest, WithoutAnOperationTheProfilesPlacementDecides) {
  sandbox_.makeDirectory("notes");
  sandbox_.write("notes/Running.md", "# Running\n");
  // The first two profiles share one folder and differ only in placement, so the operation chosen
  // must come from the profile and not from the folder.
  writeDestinations({folderProfile("notes", sandbox_.path("notes")),
                     folderProfile("running", sandbox_.path("notes"),
                                   R"(,"mode":"append","append_note":"Running.md")"),
                     R"({"profile_id":"vault","connector":"obsidian","config":{"vault_path":")" +
                         sandbox_.path("vault") + R"("}})"},
                    R"({"meeting":"notes"})");
  sandbox_.makeDirectory("vault");
  createArtifact("m-1", "first entry");
  createArtifact("m-2", "# Standup\n");
  createArtifact("m-3", "# Vault note\n");
  struct Case {
    std::vector<std::string> args;  // as the application runs it
    std::string operation;
    // Left empty when the command picks the name of a new note. The test then checks only that the
    // path starts with the folder.
    std::string landed;  // "" for a new note in `folder`
    std::string folder;
  };
  // m-2 passes no --to and must reach notes through the meeting default, while the other two name
  // their profile.
  const Case cases[] = {
      {{"deliver", "m-1", "--porcelain", "--to=running"},
       "append",
       sandbox_.path("notes/Running.md"),
       ""},
      {{"deliver", "m-2", "--porcelain"}, "create", "", sandbox_.path("notes/")},
      {{"deliver", "m-3", "--porcelain", "--to=vault"}, "create", "", sandbox_.path("vault/")},
  };
  for (const Case& c : cases) {
    Answer run = sandbox_.klovi(c.args);
    ASSERT_EQ(run.status, 0) << c.args[1] << ": " << run.err;
    DeliveryPorcelain line = DeliveryPorcelain::parse(run.out);
    EXPECT_EQ(line.status, "delivered") << c.args[1];
    EXPECT_EQ(line.operation, c.operation) << c.args[1];
    if (c.landed.empty()) {
      EXPECT_TRUE(line.path.starts_with(c.folder)) << line.path;
    } else {
      EXPECT_EQ(line.path, c.landed) << c.args[1];
    }
  }
  // The entry is set off by one blank line and gains the line end that its Markdown lacked. The
  // note that m-2 created in the same folder left this one untouched.
  EXPECT_EQ(Sandbox::read(sandbox_.path("notes/Running.md")), "# Running\n\nfirst entry\n");
}

TEST_F(DeliverTest, ATargetedUpdateFindsTheSummaryBlockByTheArtifactsAudio) {
  useNotesFolder();
  // The _Audio line inside the transcript names the same path as the artifact's source.audioPath
  // below. That shared path ties the artifact to this block.
  const std::string note =
      "# Call\n\n## \U0001F399\uFE0F Transcript\n_Audio: [[/rec/call.m4a]]_\n\nhi\n";
  sandbox_.write("notes/Call.md", note);
  delivery::NoteArtifact artifact;
  artifact.artifactId = "m-1";
  artifact.kind = delivery::ArtifactKind::meeting;
  artifact.title = "Call";
  artifact.source.audioPath = "/rec/call.m4a";
  artifact.content.markdown = note;
  // Saved through the store and not with createArtifact, so that the audio path can be set on the
  // record.
  ASSERT_TRUE(delivery::ArtifactStore(sandbox_.path("state/delivery/artifacts"),
                                      platform::FileSystem::posix())
                  .save(artifact));
  sandbox_.write("summary.md", "## Summary\n\nAgreed.\n");

  // For a targeted update the new text comes from the payload file. The artifact's own Markdown is
  // the whole note and is not what gets inserted.
  Answer run = sandbox_.klovi({"deliver", "m-1", "--operation=targeted_update",
                               "--target-note=" + sandbox_.path("notes/Call.md"),
                               "--payload=" + sandbox_.path("summary.md"), "--porcelain"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(DeliveryPorcelain::parse(run.out).status, "delivered");
  // The title stays first, the summary goes under it, and after a rule the old transcript is
  // folded into a details block with its heading and audio line unchanged. The expected text ends
  // right at the closing tag, with no line end, so the comparison is exact to the last byte.
  EXPECT_EQ(Sandbox::read(sandbox_.path("notes/Call.md")),
            "# Call\n\n## Summary\n\nAgreed.\n\n---\n\n<details>\n<summary>\U0001F4DC Full "
            "transcript</summary>\n\n## \U0001F399\uFE0F Transcript\n_Audio: [[/rec/call.m4a]]_"
            "\n\nhi\n\n</details>");
}

TEST_F(DeliverTest, AnAnchoredReplaceWithoutAnAnchorReplacesTheArtifactsMarker) {
  sandbox_.makeDirectory("vault/.obsidian");
  writeDestinations({R"({"profile_id":"vault","connector":"obsidian","config":{"vault_path":")" +
                     sandbox_.path("vault") + R"("}})"},
                    R"({"meeting":"vault"})");
  // The text inside the HTML comment is exactly the artifact id used below. The command passes no
  // anchor, so the id is what leads to this place in the note.
  const std::string stub = "> Joined\n<!-- TRANSCRIPT_PENDING_JOINED_1_2 -->\n";
  sandbox_.write("vault/Call.md", stub);
  createArtifact("TRANSCRIPT_PENDING_JOINED_1_2", "## Transcript\n\nhi\n");

  Answer run =
      sandbox_.klovi({"deliver", "TRANSCRIPT_PENDING_JOINED_1_2", "--operation=anchored_replace",
                      "--target-note=" + sandbox_.path("vault/Call.md"), "--porcelain"});
  ASSERT_EQ(run.status, 0) << run.err;
  DeliveryPorcelain line = DeliveryPorcelain::parse(run.out);
  EXPECT_EQ(line.status, "delivered");
  EXPECT_EQ(line.operation, "anchored_replace");
  const std::string note = Sandbox::read(sandbox_.path("vault/Call.md"));
  // The line above the marker must survive, since the operation works on the marker and not on the
  // whole note.
  EXPECT_NE(note.find("> Joined\n"), std::string::npos) << note;
  EXPECT_NE(note.find("hi\n"), std::string::npos) << note;
}

TEST_F(DeliverTest, InvalidDestinationsDocumentIsRefusedBeforeAnythingIsWritten) {
  createArtifact("m-1", "# Notes\n");
  // Each document fails at a different point: it is not JSON, it has no version, it has version 2,
  // or it has version 1 with a connector that is not known. An empty profile list is not the fault
  // in the second and third.
  for (const std::string& document : {std::string("{not json"), std::string(R"({"profiles":[]})"),
                                      std::string(R"({"v":2,"profiles":[]})"),
                                      std::string(R"({"v":1,"profiles":[{"profile_id":"x",)"
                                                  R"("connector":"dropbox"}]})")}) {
    // Overwrites the same file in each round, so every run sees only its own document.
    sandbox_.write("destinations.json", document);
    Answer run = deliver("m-1", "create");
    EXPECT_EQ(run.status, 4) << document;
    EXPECT_EQ(run.errLineCount(), 1) << run.err;
    // Only the start of the message is compared, because the detail after the colon depends on the
    // document.
    EXPECT_EQ(run.firstErrLine().rfind(
                  "klovi: invalid destinations document " + sandbox_.destinationsFile() + ": ", 0),
              0u)
        << run.err;
    EXPECT_EQ(DeliveryPorcelain::parse(run.out).errorClass, "config");
  }
  EXPECT_FALSE(Sandbox::exists(sandbox_.receiptsPath()));
}

TEST_F(DeliverTest, UnwritableDestinationFailsIsListedAndRetriesOnceWritable) {
  // The note the profile appends to is a folder, which no write can open.
  sandbox_.makeDirectory("app/Inbox.md");
  // The profile appends to Inbox.md, and the folder made above already has that name. The setup is
  // therefore valid and the failure comes only when the note is written.
  writeDestinations({folderProfile("inbox", sandbox_.path("app"),
                                   R"(,"mode":"append","append_note":"Inbox.md")")},
                    R"({"quick-note":"inbox"})");
  createArtifact("q-1", "quick thought\n", "quick-note");

  Answer failed = deliver("q-1", "append");
  // A failed write ends with 1 and class io, unlike the refusals over setup, which end with 4 and
  // class config.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.errLineCount(), 1) << failed.err;
  DeliveryPorcelain line = DeliveryPorcelain::parse(failed.out);
  ASSERT_TRUE(line.isWellFormed()) << failed.out;
  EXPECT_EQ(line.status, "failed");
  EXPECT_EQ(line.operation, "append");
  EXPECT_EQ(line.errorClass, "io");
  ASSERT_EQ(ledgerLines().size(), 2u);  // intent + failed

  // The failed attempt is now owed, and the listing must give enough to act on it: the artifact,
  // the profile, the reason and a receipt id for the retry.
  const OutboxListing listing = failedListing();
  ASSERT_EQ(listing.entries.size(), 1u);
  const auto& entry = listing.entries[0];
  EXPECT_EQ(entry.artifactId, "q-1");
  EXPECT_EQ(entry.reason, "failed");
  EXPECT_EQ(entry.profileId, "inbox");
  // The fallback text matches no receipt, so a missing id shows up as a failed retry below instead
  // of reading an empty optional.
  std::string receiptId = entry.receiptId.value_or("<absent>");
  // Reduces the listing to the set of profiles that still have something owed, here just inbox for
  // the single entry.
  auto owed = DeliveryAnswers::outboxProfileIds(listing);
  ASSERT_TRUE(owed.has_value());
  EXPECT_EQ(*owed, (std::set<std::string>{"inbox"}));

  // An unforced deliver of the failed chain is a new attempt; retry is the
  // same through the receipt id once the note can be written.
  std::filesystem::remove(sandbox_.path("app/Inbox.md"));
  // The folder had to go first, as a file cannot take its name. The remove call deletes a folder
  // only when it is empty, so it would throw if the failed attempt had left something inside.
  sandbox_.write("app/Inbox.md", "- 08:00 earlier\n");
  // Passes nothing but the receipt id, so the artifact, the profile and the append operation must
  // all be found from the earlier receipt.
  Answer retried = sandbox_.klovi({"delivery", "retry", receiptId, "--porcelain"});
  ASSERT_EQ(retried.status, 0) << retried.err;
  DeliveryPorcelain retryLine = DeliveryPorcelain::parse(retried.out);
  EXPECT_TRUE(retryLine.isWellFormed());
  EXPECT_EQ(retryLine.status, "delivered");
  EXPECT_EQ(retryLine.operation, "append");
  EXPECT_EQ(retryLine.path, sandbox_.path("app/Inbox.md"));
  EXPECT_NE(Sandbox::read(sandbox_.path("app/Inbox.md")).find("quick thought"), std::string::npos);
  // The delivered retry settles the chain, so the earlier failure is no longer listed.
  EXPECT_TRUE(failedListing().entries.empty());
}

TEST_F(DeliverTest, RetryRefusesUnknownReceiptsAndVanishedProfiles) {
  useNotesFolder();
  Answer unknown = sandbox_.klovi({"delivery", "retry", "NO-SUCH", "--porcelain"});
  EXPECT_EQ(unknown.status, 3);
  EXPECT_EQ(unknown.firstErrLine(), "klovi: no receipt NO-SUCH");
  EXPECT_EQ(DeliveryPorcelain::parse(unknown.out).errorClass, "not_found");

  createArtifact("m-1", "# Notes\n");
  ASSERT_EQ(deliver("m-1", "create").status, 0);
  // The last ledger line is the delivered receipt of the run above. Its id is read from there
  // because the porcelain fields checked in these tests do not include it.
  std::string receiptId =
      text(*delivery::SchemaCodec::parseValue(ledgerLines().back())->objectValue(), "receipt_id");
  // Keeps the folder but renames the profile, so the receipt's profile id no longer matches any
  // entry.
  writeDestinations({folderProfile("other", sandbox_.path("notes"))}, "{}");
  Answer gone = sandbox_.klovi({"delivery", "retry", receiptId});
  // A receipt that exists but cannot be used ends with 4, while the unknown receipt above ends
  // with 3. This run has no --porcelain, so standard output stays empty.
  EXPECT_EQ(gone.status, 4);
  EXPECT_EQ(gone.firstErrLine(),
            "klovi: receipt " + receiptId + " belongs to profile notes, which no longer exists");
  EXPECT_EQ(gone.out, "");
  // Still the intent and delivered lines of the first delivery: a refused retry journals no
  // attempt.
  EXPECT_EQ(ledgerLines().size(), 2u);
}

}  // namespace
}  // namespace klovi::cli::testing
