// delivery ack, recover and prune, run as child processes over a ledger the
// tests shape (a crash is an intent line with nothing after it).
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "support/cli_fixture.h"
#include "usage.h"

namespace klovi::cli::testing {
namespace {

using delivery::DeliveryReceipt;
using delivery::JSONValue;

// Each test starts with one folder destination, the stored artifact m-1 and no receipts, so the
// ledger line counts below include only what the test itself causes.
class ChainVerbsTest : public KloviTest {
 protected:
  void SetUp() override {
    useNotesFolder();
    createArtifact("m-1", "# Notes\n");
  }

  // Journals an attempt of m-1 at "notes" that never finished.
  void journalOpenIntent(const std::string& receiptId) {
    DeliveryReceipt intent;
    intent.receiptId = receiptId;
    intent.artifactId = "m-1";
    intent.profileId = "notes";
    intent.connector = delivery::ConnectorType::markdownFolder;
    intent.status = delivery::DeliveryStatus::intent;
    intent.targetHint = delivery::TargetHint{};
    // Where the create planned to land; recovery probes there.
    intent.chosenPath = sandbox_.path("notes/Standup.md");
    intent.attemptedAt = intent.completedAt = 1766000000;
    // Appends through ReceiptStore directly, so no klovi process runs and no note is written. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(delivery::ReceiptStore(sandbox_.receiptsPath(), platform::FileSystem::posix())
                    .append(intent)
                    .has_value());
  }

  // Parses one ledger line, counted from 0, into its JSON fields. With an intent journaled first,
  // line(1) is whatever the command under test appended.
  JSONValue::Object line(size_t index) {
    return *delivery::SchemaCodec::parseValue(ledgerLines().at(index))->objectValue();
  }
};

TEST_F(ChainVerbsTest, RecoverClosesAnInterruptedAttemptSoDeliveryCanProceed) {
  journalOpenIntent("CUT-1");
  // The open intent blocks a new attempt for the same artifact and destination, and the error
  // names the command that clears it.
  Answer refused = deliver("m-1", "create");
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(DeliveryPorcelain::parse(refused.out).errorClass, "conflict");
  EXPECT_NE(refused.err.find("run `klovi delivery recover`"), std::string::npos);

  Answer recovered = sandbox_.klovi({"delivery", "recover"});
  ASSERT_EQ(recovered.status, 0) << recovered.err;
  // Nothing landed in the folder, so the probe says it was never written.
  EXPECT_EQ(recovered.out, "CUT-1\tm-1\tnotes\tprobed_not_delivered\tfailed\n");
  // Recovery appends a second line under the same receipt id and leaves the intent in place: the
  // ledger grows from 1 line to 2.
  ASSERT_EQ(ledgerLines().size(), 2u);
  EXPECT_EQ(text(line(1), "receipt_id"), "CUT-1");
  EXPECT_EQ(text(line(1), "recovery"), "probed_not_delivered");

  Answer delivered = deliver("m-1", "create");
  ASSERT_EQ(delivered.status, 0) << delivered.err;
  EXPECT_EQ(DeliveryPorcelain::parse(delivered.out).status, "delivered");
  EXPECT_EQ(text(line(2), "prior_receipt_id"), "CUT-1");
}

TEST_F(ChainVerbsTest, TheApplicationsRecoverThenDeliverRunsSendTheNote) {
  // The application first recovers, ignoring the answer, then delivers with
  // nothing but the artifact id and --porcelain.
  journalOpenIntent("CUT-1");
  Answer recovered = sandbox_.klovi({"delivery", "recover", "--porcelain"});
  ASSERT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_EQ(recovered.out, "CUT-1\tm-1\tnotes\tprobed_not_delivered\tfailed\n");

  Answer delivered = sandbox_.klovi({"deliver", "m-1", "--porcelain"});
  ASSERT_EQ(delivered.status, 0) << delivered.err;
  // This local hides the fixture's line(index) method for the rest of the test.
  DeliveryPorcelain line = DeliveryPorcelain::parse(delivered.out);
  EXPECT_EQ(line.status, "delivered");
  EXPECT_EQ(line.operation, "create");
  EXPECT_EQ(Sandbox::read(line.path), "# Notes\n");
}

TEST_F(ChainVerbsTest, RecoverWithNothingOpenSaysSoToPeopleOnly) {
  Answer run = sandbox_.klovi({"delivery", "recover"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "nothing to recover: no delivery was left unfinished\n");
  EXPECT_EQ(run.err, "");
  // The application's answer stays empty.
  Answer porcelain = sandbox_.klovi({"delivery", "recover", "--porcelain"});
  ASSERT_EQ(porcelain.status, 0) << porcelain.err;
  EXPECT_EQ(porcelain.out, "");
  // Neither run may add a line, since there was no open attempt to close.
  EXPECT_TRUE(ledgerLines().empty());
}

TEST_F(ChainVerbsTest, RecoverLeavesAnAttemptOpenWhenItsProfileIsGone) {
  journalOpenIntent("CUT-1");
  // The same folder is now listed under another profile id. The receipt is matched by id and not
  // by folder, so the attempt cannot be reconciled.
  writeDestinations({folderProfile("other", sandbox_.path("notes"))}, "{}");
  Answer run = sandbox_.klovi({"delivery", "recover"});
  // Leaving an attempt open is not a failure of the command: it still exits with 0 and explains
  // itself on standard error.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "CUT-1\tm-1\tnotes\tindeterminate\topen\n");
  EXPECT_EQ(run.firstErrLine(), "klovi: CUT-1: profile notes no longer exists; cannot reconcile");
  // Nothing was appended, so the intent remains the last word on this attempt and it stays open.
  EXPECT_EQ(ledgerLines().size(), 1u);
}

TEST_F(ChainVerbsTest, AckClosesAChainAndASecondAckWritesNothing) {
  journalOpenIntent("CUT-1");
  // Names the chain by its artifact id. The reason has blanks and a line end around it to show
  // that both ends are trimmed before it is stored.
  Answer acked = sandbox_.klovi({"delivery", "ack", "m-1", "--reason=  checked by hand \n"});
  ASSERT_EQ(acked.status, 0) << acked.err;
  ASSERT_EQ(ledgerLines().size(), 2u);
  // An ack is a receipt with status delivered that points to CUT-1 through prior_receipt_id,
  // unlike a recovery line, which carries CUT-1 as its own receipt_id.
  JSONValue::Object ack = line(1);
  EXPECT_EQ(ack.at("ack"), JSONValue::boolean(true));
  EXPECT_EQ(text(ack, "ack_reason"), "checked by hand");
  EXPECT_EQ(text(ack, "status"), "delivered");
  EXPECT_EQ(text(ack, "prior_receipt_id"), "CUT-1");
  EXPECT_TRUE(failedListing().entries.empty());

  // Uses the receipt id this time, so both kinds of key must lead to the same chain. It is already
  // closed, so the answer is marked deduped and the ledger stays at 2 lines.
  Answer again = sandbox_.klovi({"delivery", "ack", "CUT-1", "--porcelain"});
  ASSERT_EQ(again.status, 0) << again.err;
  DeliveryPorcelain repeat = DeliveryPorcelain::parse(again.out);
  EXPECT_TRUE(repeat.isWellFormed());
  EXPECT_TRUE(repeat.deduped);
  EXPECT_EQ(ledgerLines().size(), 2u);
}

TEST_F(ChainVerbsTest, AckOfAnUnknownKeyIsNotFound) {
  Answer run = sandbox_.klovi({"delivery", "ack", "nothing-here"});
  EXPECT_EQ(run.status, 3);
  // A search from position 0 that returns 0 is a prefix test, so the message may say more after
  // the key.
  EXPECT_EQ(run.firstErrLine().rfind("klovi: no receipt or artifact nothing-here", 0), 0u)
      << run.err;
  EXPECT_EQ(run.out, "");
  // A key that matches nothing must not even bring the ledger file into being.
  EXPECT_FALSE(Sandbox::exists(sandbox_.receiptsPath()));
}

TEST_F(ChainVerbsTest, PruneDeletesOnlyArtifactsDeliveredEverywhere) {
  // m-2 is never delivered in this test, so no value of --keep may remove it.
  createArtifact("m-2", "# Still owed\n");
  ASSERT_EQ(deliver("m-1", "create").status, 0);

  // A missing, a negative and a non-numeric --keep are all refused. None may fall back to a
  // default, because the command deletes files.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"delivery", "prune"},
        std::vector<std::string>{"delivery", "prune", "--keep=-1"},
        std::vector<std::string>{"delivery", "prune", "--keep=some"}}) {
    Answer run = sandbox_.klovi(bad);
    EXPECT_EQ(run.status, 2) << bad.back();
    EXPECT_NE(run.err.find(std::string(kPruneUsage)), std::string::npos);
  }
  EXPECT_TRUE(Sandbox::exists(sandbox_.artifactPath("m-1")));

  // m-1 is the one delivered artifact and --keep=1 keeps the newest one, so 1 - 1 = 0 are removed
  // and the command still succeeds.
  Answer kept = sandbox_.klovi({"delivery", "prune", "--keep=1"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out,
            "removed 0 stored artifacts of delivered notes (--keep=1 keeps the newest 1; a note "
            "still owed a delivery is never removed)\n");
  // With --keep=0 nothing delivered is held back, so m-1 goes. The summary line also switches to
  // the singular "artifact" for a count of 1.
  Answer pruned = sandbox_.klovi({"delivery", "prune", "--keep=0"});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out,
            "removed artifact m-1\nremoved 1 stored artifact of delivered notes (--keep=0 keeps "
            "the newest 0; a note still owed a delivery is never removed)\n");
  EXPECT_FALSE(Sandbox::exists(sandbox_.artifactPath("m-1")));
  EXPECT_TRUE(Sandbox::exists(sandbox_.artifactPath("m-2")));
}

}  // namespace
}  // namespace klovi::cli::testing
