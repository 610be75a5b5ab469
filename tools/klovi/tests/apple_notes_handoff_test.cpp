// Apple Notes outside the application, `klovi` run as a program: every
// delivery ends failed and queued for the application, a bad configuration
// is refused with its own sentence, and a landed note opens through its
// klovi-applenotes link.
#include <string>

#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_system.h"
#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

using delivery::JSONValue;

// Names the account and folder by name and sets no append_mode, so the hand-off tests run with a
// configuration that passes validation.
constexpr const char* kAppleProfile =
    R"({"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
    R"("config":{"account_name":"iCloud","folder_name":"Meetings"}})";

// Gives each test a sandbox with one Apple Notes profile, the default for both note kinds, and one
// stored artifact, "m-1".
class AppleNotesHandoffTest : public KloviTest {
 protected:
  void SetUp() override {
    writeDestinations({kAppleProfile}, R"({"meeting":"apple","quick-note":"apple"})");
    createArtifact("m-1", "# Standup\n");
  }
  // Parses the ledger line at `index`, counted from 0. The object is returned by value because the
  // parsed value it belongs to is gone after the statement. A missing line makes at() throw, which
  // fails the test.
  JSONValue::Object line(size_t index) {
    return *delivery::SchemaCodec::parseValue(ledgerLines().at(index))->objectValue();
  }
};

TEST_F(AppleNotesHandoffTest, DeliveryEndsFailedAndQueuedForTheApplication) {
  // Both operations must end the same way. Create runs with an empty target note and append with
  // "n7", the note it would add to.
  for (std::string operation : {"create", "append"}) {
    Answer run = sandbox_.klovi({"deliver", "m-1", "--operation=" + operation, "--to=apple",
                                 "--target-note=" + std::string(operation == "append" ? "n7" : ""),
                                 "--porcelain", "--force"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.firstErrLine(),
              "klovi: Apple Notes delivery runs inside the Klovi app \u2014 open Klovi to finish "
              "it");
    // The porcelain line must tell a script what the sentence tells a person: failed, and where
    // the delivery can be finished.
    const DeliveryPorcelain porcelain = DeliveryPorcelain::parse(run.out);
    EXPECT_EQ(porcelain.status, "failed");
    EXPECT_EQ(porcelain.errorClass, "permission");
    EXPECT_EQ(porcelain.fallback, "klovi_app");
  }
  // The ledger is checked as well as the output, since the record is what remains after the
  // program has ended.
  const JSONValue::Object failed = line(1);
  EXPECT_EQ(*failed.at("status").stringValue(), "failed");
  EXPECT_EQ(*failed.at("fallback").stringValue(), "klovi_app");
  const JSONValue::Object& error = *failed.at("error").objectValue();
  EXPECT_EQ(*error.at("class").stringValue(), "permission");
  // The error has class permission yet stays retryable, as the delivery can still be completed in
  // the application.
  EXPECT_EQ(error.at("retryable"), JSONValue::boolean(true));
}

TEST_F(AppleNotesHandoffTest, AnchoredReplaceIsRefusedBeforeTheHandoff) {
  Answer run = sandbox_.klovi({"deliver", "m-1", "--operation=anchored_replace", "--to=apple",
                               "--target-note=n7", "--porcelain"});
  // Class unsupported_operation, not permission, shows that the operation was judged before the
  // hand-off could answer. The profile and artifact are the ones that work in the test above, so
  // only the operation can be the cause.
  EXPECT_EQ(DeliveryPorcelain::parse(run.out).errorClass, "unsupported_operation");
  EXPECT_EQ(run.firstErrLine(), "klovi: apple_notes does not support anchored_replace");
}

TEST_F(AppleNotesHandoffTest, BadConfigurationIsRefusedWithItsOwnSentence) {
  // Replaces the document SetUp wrote. Account and folder are given by id here, and "weekly" is
  // the value the expected sentence complains about.
  writeDestinations({R"({"profile_id":"apple","connector":"apple_notes","config":{)"
                     R"("account_id":"a","folder_id":"f","append_mode":"weekly"}})"},
                    R"({"meeting":"apple"})");
  Answer run = sandbox_.klovi(
      {"deliver", "m-1", "--operation=create", "--to=apple", "--target-note=", "--porcelain"});
  // Status 4 sets a configuration error apart from the 1 of a delivery that was attempted and
  // failed.
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.firstErrLine(),
            "klovi: profile apple: append_mode must be \"note\" or \"periodic\"");
  EXPECT_EQ(DeliveryPorcelain::parse(run.out).errorClass, "config");
}

TEST_F(AppleNotesHandoffTest, DeliveryOpenAnswersTheNoteLink) {
  // The application journalled this landing; any process can open it.
  delivery::DeliveryReceipt landed;
  // The receipt is filled in by hand, because a delivery run from this program ends failed and
  // would leave no landed note to open.
  landed.receiptId = "R-1";
  landed.artifactId = "m-1";
  landed.profileId = "apple";
  landed.connector = delivery::ConnectorType::appleNotes;
  landed.status = delivery::DeliveryStatus::delivered;
  landed.targetHint = delivery::TargetHint{};
  landed.attemptedAt = landed.completedAt = 1766000000;
  // These two values are what the link is built from; both return in its query below.
  landed.externalRef = JSONValue::Object{{"note_id", JSONValue::string("x-coredata://S/ICNote/p7")},
                                         {"store_uuid", JSONValue::string("S")}};
  // Written straight into the sandbox's ledger, where the program started next will look for R-1.
  // An assert, because without the receipt the rest would test nothing.
  ASSERT_TRUE(delivery::ReceiptStore(sandbox_.receiptsPath(), platform::FileSystem::posix())
                  .append(landed)
                  .has_value());
  Answer run = sandbox_.klovi({"delivery", "open", "R-1", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto open = DeliveryAnswers::openAction(run.status, run.out);
  ASSERT_TRUE(open.has_value()) << run.out;
  EXPECT_EQ(open->url,
            "klovi-applenotes://show?note_id=x-coredata%3A%2F%2FS%2FICNote%2Fp7&store_uuid=S");
}

}  // namespace
}  // namespace klovi::cli::testing
