// The --json verbs (destinations list, delivery open, deliveries list
// --failed), run as child processes; every answer is read through the
// application's own rules (DeliveryAnswers).
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

// Adds what the --json tests share: finding the receipt of the latest delivery, and checking that
// a refusal says the same thing in its exit status, its JSON answer and its line on standard
// error.
class JsonVerbsTest : public KloviTest {
 protected:
  // Takes the id from the ledger's last line, so it must be called right after a delivery that
  // wrote a receipt. An empty ledger has no last line to read.
  std::string lastReceiptId() {
    return text(*delivery::SchemaCodec::parseValue(ledgerLines().back())->objectValue(),
                "receipt_id");
  }

  // Asserts a refusal that the client reads with `errorClass` and `status`,
  // with one line on standard error.
  template <typename Record>
  void expectRefused(const Answer& run, AnswerReader<Record> read, int status,
                     const std::string& errorClass, const std::string& message) {
    EXPECT_EQ(run.status, status) << run.err;
    // `read` is one of the DeliveryAnswers functions, and its record type is deduced from it, so
    // one helper serves every verb.
    auto data = read(run.status, run.out, {});
    // A failed assertion leaves this helper but not the calling test, which goes on with its next
    // statement.
    ASSERT_FALSE(data.has_value()) << run.out;
    EXPECT_EQ(data.error().errorClass, errorClass);
    EXPECT_EQ(data.error().exitCode, status);
    EXPECT_EQ(data.error().message, message);
    // The sentence for a person is the JSON message behind the program's name, so the two cannot
    // disagree.
    EXPECT_EQ(run.firstErrLine(), "klovi: " + message);
  }
};

TEST_F(JsonVerbsTest, DestinationsListJudgesEachProfileItCanServe) {
  sandbox_.makeDirectory("notes");
  // One sound profile, one whose folder is missing and one without any config: each must get its
  // own verdict, and the bad ones must not make the whole listing fail.
  writeDestinations(
      {folderProfile("notes", sandbox_.path("notes")),
       folderProfile("broken", sandbox_.path("missing-folder")),
       R"({"profile_id":"apple","connector":"apple_notes","display_name":"Notes app"})"},
      R"({"meeting":"notes","quick-note":"apple"})");
  Answer run = sandbox_.klovi({"destinations", "list", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto listing = DeliveryAnswers::destinations(run.status, run.out);
  ASSERT_TRUE(listing.has_value()) << run.out;
  // The listing tells which document it was read from, here the one the sandbox names.
  EXPECT_EQ(listing->source, sandbox_.destinationsFile());
  const auto& profiles = listing->profiles;
  ASSERT_EQ(profiles.size(), 3u);
  const auto& notes = profiles[0];
  EXPECT_EQ(notes.profileId, "notes");
  EXPECT_EQ(notes.connector, "markdown_folder");
  EXPECT_EQ(notes.valid, true);
  EXPECT_EQ(notes.errorMessage, std::nullopt);
  const auto& broken = profiles[1];
  EXPECT_EQ(broken.valid, false);
  EXPECT_EQ(broken.errorMessage, "profile broken: folder_path is not an existing directory: " +
                                     sandbox_.path("missing-folder"));
  const auto& apple = profiles[2];
  EXPECT_EQ(apple.displayName, "Notes app");
  // Judged by its configuration, as any process can.
  EXPECT_EQ(apple.valid, false);
  EXPECT_EQ(apple.errorMessage,
            "profile apple: needs config.account_id or config.account_name \u2014 re-run the "
            "Apple Notes destination picker");
  // The default is listed as written even though the profile it points to is invalid.
  EXPECT_EQ(listing->defaults.at("quick-note"), "apple");
}

TEST_F(JsonVerbsTest, DestinationsListJudgesNotionProfilesByTheirNotionIds) {
  // This program has no Notion connection; a profile is judged by its
  // configuration, as a process without one judges it.
  struct Case {
    // Serves as the profile id and also appears at the start of the expected error text.
    std::string id;
    std::string config;
    std::string error;  // "" when valid
  };
  // The shared ending of the error sentences, kept in an ordinary string because a raw one would
  // not turn the escape into a dash.
  const std::string again = " \u2014 choose the Notion destination again";
  // An id is 32 hex digits in either case, with or without hyphens, and blanks around it are
  // ignored. A blank data_source_id counts as absent, so the page id decides; the same goes for
  // the number 7, which is why "short-page" is faulted for its 16-digit page id and not for the
  // number.
  const Case cases[] = {
      {"table", R"({"data_source_id":"0123456789abcdef0123456789ABCDEF"})", ""},
      {"page", R"({"append_page_id":" 01234567-89ab-cdef-0123-456789abcdef\n"})", ""},
      {"blank-table",
       R"({"data_source_id":"  ","append_page_id":"0123456789abcdef0123456789abcdef"})", ""},
      {"bad-table", R"({"data_source_id":"not-a-notion-id"})",
       "profile bad-table: config.data_source_id is not a Notion id" + again},
      {"short-page", R"({"data_source_id":7,"append_page_id":"0123456789abcdef"})",
       "profile short-page: config.append_page_id is not a Notion id" + again},
      {"empty", R"({})",
       "profile empty: needs config.data_source_id or config.append_page_id" + again},
  };
  std::vector<std::string> profiles;
  for (const Case& c : cases) {
    // The config goes in as JSON text, not as a quoted string, and these profiles have no display
    // name.
    profiles.push_back(R"({"profile_id":")" + c.id + R"(","connector":"notion","config":)" +
                       c.config + "}");
  }
  writeDestinations(profiles, R"({"meeting":"table"})");
  Answer run = sandbox_.klovi({"destinations", "list", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto listing = DeliveryAnswers::destinations(run.status, run.out);
  ASSERT_TRUE(listing.has_value()) << run.out;
  const auto& listed = listing->profiles;
  // The listing keeps the document's order, which lets the loop match profiles and cases by index.
  ASSERT_EQ(listed.size(), std::size(cases));
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& profile = listed[i];
    const Case& c = cases[i];
    EXPECT_EQ(profile.profileId, c.id);
    EXPECT_EQ(profile.connector, "notion");
    // Separates a missing verdict from a wrong one, since the comparison below would fail in the
    // same way for both.
    ASSERT_TRUE(profile.valid.has_value()) << c.id;
    EXPECT_EQ(profile.valid, c.error.empty()) << c.id;
    if (c.error.empty()) {
      EXPECT_EQ(profile.errorMessage, std::nullopt) << c.id;
    } else {
      EXPECT_EQ(profile.errorMessage, c.error) << c.id;
    }
  }
}

TEST_F(JsonVerbsTest, DestinationsListWithoutADocumentShowsTheSynthesizedVault) {
  // With no document named and none written under the home folder, the listing falls back to a
  // single built-in Obsidian profile. `deliver` refuses in the same situation with status 4, so
  // this answer does not mean that a delivery would go through.
  sandbox_.nameDestinationsFile(false);
  Answer run = sandbox_.klovi({"destinations", "list", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto listing = DeliveryAnswers::destinations(run.status, run.out);
  ASSERT_TRUE(listing.has_value()) << run.out;
  // The word "default" stands where a document's path would otherwise be.
  EXPECT_EQ(listing->source, "default");
  ASSERT_EQ(listing->profiles.size(), 1u);
  EXPECT_EQ(listing->profiles[0].profileId, "obsidian-default");
  EXPECT_EQ(listing->defaults.at("meeting"), "obsidian-default");
}

TEST_F(JsonVerbsTest, InvalidDestinationsDocumentIsAConfigFailureEnvelope) {
  // The text is valid JSON, but `profiles` is a string instead of an array, so it is the
  // document's shape that gets refused.
  sandbox_.write("destinations.json", R"({"v":1,"profiles":"none"})");
  Answer run = sandbox_.klovi({"destinations", "list", "--json"});
  EXPECT_EQ(run.status, 4);
  auto listing = DeliveryAnswers::destinations(run.status, run.out);
  ASSERT_FALSE(listing.has_value());
  // The answer on standard output is still a readable error record, and its class "config" goes
  // with exit status 4.
  EXPECT_EQ(listing.error().errorClass, "config");
  EXPECT_EQ(run.errLineCount(), 1);
}

TEST_F(JsonVerbsTest, DeliveryOpenAnswersTheLandedNote) {
  useNotesFolder();
  createArtifact("m-1", "# Notes\n");
  DeliveryPorcelain line = DeliveryPorcelain::parse(deliver("m-1", "create").out);
  ASSERT_EQ(line.status, "delivered");

  Answer run = sandbox_.klovi({"delivery", "open", lastReceiptId(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto open = DeliveryAnswers::openAction(run.status, run.out);
  ASSERT_TRUE(open.has_value()) << run.out;
  // The path to reveal must be the very path that the delivery reported, so the receipt leads back
  // to the same file.
  EXPECT_EQ(open->revealPath, line.path);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "starts with". The check ends at the folder and leaves the file name open.
  EXPECT_EQ(open->url.rfind("file://" + sandbox_.path("notes/"), 0), 0u) << open->url;
}

TEST_F(JsonVerbsTest, ObsidianNotesLandInTheVaultAndOpenInObsidian) {
  sandbox_.makeDirectory("vault/.obsidian");
  writeDestinations({R"({"profile_id":"vault","connector":"obsidian","config":{"vault_path":")" +
                     sandbox_.path("vault") + R"("}})"},
                    R"({"meeting":"vault"})");
  createArtifact("m-1", "# Planning\n");
  DeliveryPorcelain line = DeliveryPorcelain::parse(deliver("m-1", "create").out);
  ASSERT_EQ(line.status, "delivered");
  // Checks the vault's root alone, leaving the subfolder and file name to the connector.
  EXPECT_EQ(line.path.rfind(sandbox_.path("vault/"), 0), 0u) << line.path;

  Answer run = sandbox_.klovi({"delivery", "open", lastReceiptId(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto open = DeliveryAnswers::openAction(run.status, run.out);
  ASSERT_TRUE(open.has_value()) << run.out;
  // The connector decides the kind of link: a vault note opens through Obsidian's own scheme, a
  // folder note through a file URL.
  EXPECT_EQ(open->url.rfind("obsidian://", 0), 0u) << open->url;
}

TEST_F(JsonVerbsTest, DeliveryOpenRefusesFlagShapedAndUnknownReceipts) {
  useNotesFolder();
  // An id with a leading dash is refused as a usage error with status 2, since it is more likely a
  // mistyped option than a receipt. The empty id gets the same refusal, with nothing between the
  // quotes.
  for (const std::string& id : {std::string("-x"), std::string("--force"), std::string("")}) {
    Answer run = sandbox_.klovi({"delivery", "open", id, "--json"});
    expectRefused(run, &DeliveryAnswers::openAction, 2, "config",
                  "refusing a flag-shaped receipt id: '" + id + "'");
  }
  // A well-formed id that the ledger lacks gives 3 and "not_found", so a client can tell a wrong
  // id from a wrong call.
  expectRefused(sandbox_.klovi({"delivery", "open", "NO-SUCH", "--json"}),
                &DeliveryAnswers::openAction, 3, "not_found", "no receipt NO-SUCH");
}

TEST_F(JsonVerbsTest, FailedDeliveriesListsNeverAttemptedAndInterruptedNotes) {
  useNotesFolder();
  createArtifact("a-never", "# Never sent\n");
  createArtifact("b-cut", "# Interrupted\n");
  // A crash after journalling the intent leaves it open.
  delivery::DeliveryReceipt intent;
  // Written straight through the store, with no later receipt to settle it, which is the state an
  // interrupted delivery leaves behind.
  intent.receiptId = "CUT-1";
  intent.artifactId = "b-cut";
  intent.profileId = "notes";
  intent.connector = delivery::ConnectorType::markdownFolder;
  intent.status = delivery::DeliveryStatus::intent;
  intent.attemptedAt = intent.completedAt = 1766000000;
  // Must succeed before the listing runs, or b-cut would look like a note that was never
  // attempted.
  ASSERT_TRUE(delivery::ReceiptStore(sandbox_.receiptsPath(), platform::FileSystem::posix())
                  .append(intent)
                  .has_value());

  // The listing is read only when its count agrees with its entries.
  const OutboxListing listing = failedListing();
  ASSERT_EQ(listing.entries.size(), 2u);
  const auto& never = listing.entries[0];
  EXPECT_EQ(never.artifactId, "a-never");
  EXPECT_EQ(never.reason, "never_attempted");
  // Without an attempt there is no profile, and the field is absent rather than an empty string.
  EXPECT_EQ(never.profileId, std::nullopt);
  const auto& cut = listing.entries[1];
  EXPECT_EQ(cut.reason, "interrupted");
  EXPECT_EQ(cut.receiptId, "CUT-1");
  ASSERT_TRUE(cut.lastReceipt.has_value());
  EXPECT_EQ(cut.lastReceipt->connector, "markdown_folder");
  auto owed = DeliveryAnswers::outboxProfileIds(listing);
  ASSERT_TRUE(owed.has_value());
  // The note without a profile adds nothing to the set, and it does not make the call fail either.
  EXPECT_EQ(*owed, (std::set<std::string>{"notes"}));
}

TEST_F(JsonVerbsTest, FailedDeliveriesRefusesALedgerItCannotFullyRead) {
  // The record claims format version 9, which this program cannot read.
  sandbox_.write("state/delivery/receipts.jsonl", R"({"v":9,"receipt_id":"future"})"
                                                  "\n");
  Answer run = sandbox_.klovi({"deliveries", "list", "--failed", "--json"});
  // One unreadable record refuses the whole listing: skipping it could show a note as owed
  // although that record settles it.
  expectRefused(run, &DeliveryAnswers::outboxListing, 1, "conflict",
                "receipts: 1 record(s) written by a newer Klovi; refusing to act on a partial "
                "view");
}

// A ledger of `count` failed attempts, each of its own artifact at "notes".
void journalFailures(const Sandbox& sandbox, int count) {
  std::string ledger;
  for (int i = 0; i < count; ++i) {
    delivery::DeliveryReceipt failed;
    failed.receiptId = "R-" + std::to_string(i);
    // Adding 10000 keeps the ids at five digits, so text order equals number order: a-10002 comes
    // before a-10010, whereas a-2 would sort after a-10. The tests can then expect entry i to
    // carry receipt R-i.
    failed.artifactId = "a-" + std::to_string(10000 + i);
    failed.profileId = "notes";
    failed.connector = delivery::ConnectorType::markdownFolder;
    failed.status = delivery::DeliveryStatus::failed;
    // The times rise by one second per record, in step with the ids, so sorting by either gives
    // the same order.
    failed.attemptedAt = failed.completedAt = 1766000000 + i;
    // A realistic error text matters here, because its length is part of what pushes the answer
    // over the limit.
    failed.error =
        delivery::DeliveryError(delivery::DeliveryErrorClass::io, "append: write failed (errno 5)");
    ledger += *delivery::SchemaCodec::encodeLine(failed) + "\n";
  }
  sandbox.write("state/delivery/receipts.jsonl", ledger);
}

// The answer shrinks in steps as the outbox grows: first the latest receipts go, then the errors,
// and when the ids alone do not fit the command refuses. The counts 150, 400 and 2000 each land in
// one step, so a change to the size of an entry may call for new counts.
TEST_F(JsonVerbsTest, ALongOutboxStaysWithinTheAnswerLimit) {
  useNotesFolder();
  journalFailures(sandbox_, 150);  // too long with every latest receipt
  Answer run = sandbox_.klovi({"deliveries", "list", "--failed", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The limit is 64 KiB, which leaves about 436 bytes for each of the 150 entries.
  EXPECT_LE(run.out.size(), 65536u);
  expectCanonicalLine(run.out);
  auto listing = DeliveryAnswers::outboxListing(run.status, run.out);
  ASSERT_TRUE(listing.has_value()) << run.out.substr(0, 200);
  // Shortening drops details from the entries, not entries from the list.
  ASSERT_EQ(listing->entries.size(), 150u);
  const auto& first = listing->entries[0];
  EXPECT_EQ(first.receiptId, "R-0");
  EXPECT_EQ(first.profileId, "notes");
  ASSERT_TRUE(first.error.has_value());
  EXPECT_EQ(first.error->errorClass, "io");
  // The full receipt is gone, but the error beside it survives this first step.
  EXPECT_FALSE(first.lastReceipt.has_value());
  // The profile ids come from the entries themselves, so a client can still work out which
  // destinations are owed.
  ASSERT_TRUE(DeliveryAnswers::outboxProfileIds(*listing).has_value());

  journalFailures(sandbox_, 400);  // too long even without their errors
  // With 400 entries about 163 bytes remain for each, so the errors have to go as well.
  Answer idsOnly = sandbox_.klovi({"deliveries", "list", "--failed", "--json"});
  ASSERT_EQ(idsOnly.status, 0) << idsOnly.err;
  expectCanonicalLine(idsOnly.out);
  auto ids = DeliveryAnswers::outboxListing(idsOnly.status, idsOnly.out);
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(ids->entries.size(), 400u);
  const auto& last = ids->entries[399];
  // The last entry is checked to show that the list reaches its end with its receipt id intact.
  EXPECT_EQ(last.receiptId, "R-399");
  EXPECT_FALSE(last.error.has_value());

  journalFailures(sandbox_, 2000);  // too long even with ids only
  Answer refused = sandbox_.klovi({"deliveries", "list", "--failed", "--json"});
  // About 32 bytes per entry cannot hold the ids and their field names. The command fails and
  // gives the count instead of sending a cut list that would pass for a complete one.
  expectRefused(refused, &DeliveryAnswers::outboxListing, 1, "other",
                "the outbox holds 2000 notes, too many to list within the 65536-byte answer "
                "limit");
}

TEST_F(JsonVerbsTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  useNotesFolder();
  // The third argument is where standard output goes. On Linux, writing to /dev/full fails as if
  // the disk were full, so the listing itself succeeds and the failure comes with the output.
  Answer run = sandbox_.klovi({"destinations", "list", "--json"}, "", "/dev/full");
  // A status of 0 would let a caller take a lost answer for an empty one, so the failed write must
  // show in the status and on standard error.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.firstErrLine(), "klovi: cannot write the answer to standard output");
}

}  // namespace
}  // namespace klovi::cli::testing
