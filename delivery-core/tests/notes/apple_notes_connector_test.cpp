// The Apple Notes connector's configuration, titles, note links and its
// small answers to the router.
#include "klovi/delivery/notes/apple_notes_connector.h"

#include <gtest/gtest.h>

#include "klovi/delivery/core/note_file_naming.h"
#include "klovi/delivery/notes/scripted_notes_automation.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/mem_file_system.h"
#include "support/delivery_values.h"

namespace klovi::delivery {
namespace {

// Every profile here has the id "notes", which is why the validation messages below begin with
// "profile notes:". The given object replaces the whole config, so a key a test leaves out is
// really absent.
DestinationProfile profile(JSONValue::Object config) {
  DestinationProfile p = testing::makeProfile("notes", ConnectorType::appleNotes);
  p.config = std::move(config);
  return p;
}

JSONValue s(std::string text) { return JSONValue::string(std::move(text)); }

class AppleNotesConnectorTest : public ::testing::Test {
 protected:
  // Connectors built within one test get the same file system and fence path. Googletest makes a
  // new fixture for each test, so no fence record carries over from one test to the next.
  AppleNotesConnector connector(std::shared_ptr<NotesAutomation> transport) {
    return AppleNotesConnector(std::move(transport), NotesMutationFence(fs_, "/s/fence.json"));
  }
  platform::MemFileSystem fs_;
};

TEST_F(AppleNotesConnectorTest, ConfigurationValuesAreTrimmedStringsOnly) {
  // The integer account_id is read as if it were absent and does not make parsing fail. The
  // account name loses its outer blanks, so "  Work  " becomes "Work".
  auto config = AppleNotesConnector::parseConfig(profile({{"account_name", s("  Work  ")},
                                                          {"account_id", JSONValue::integer(3)},
                                                          {"folder_name", s("Meetings")},
                                                          {"append_mode", s("periodic")}}));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->accountName, "Work");
  EXPECT_EQ(config->accountId, std::nullopt);
  EXPECT_EQ(config->appendMode, AppleNotesConnector::Config::AppendMode::periodic);
  // A config without append_mode parses to note mode. Here both account and folder are given by
  // id, with no names.
  EXPECT_EQ(
      AppleNotesConnector::parseConfig(profile({{"account_id", s("a")}, {"folder_id", s("f")}}))
          ->appendMode,
      AppleNotesConnector::Config::AppendMode::note);
}

TEST_F(AppleNotesConnectorTest, InvalidConfigurationsNameTheirFirstProblem) {
  // The order of the checks matters: the first case lacks a folder as well, yet the message speaks
  // of the account alone. Empty and blank strings count as missing. The last case shows that the
  // append_mode match is case-sensitive, as "Periodic" is refused.
  const std::vector<std::pair<JSONValue::Object, std::string>> cases = {
      {{{"account_id", s("")}, {"account_name", s("   ")}},
       "profile notes: needs config.account_id or config.account_name \u2014 re-run the Apple "
       "Notes destination picker"},
      {{{"folder_name", s("x")}},
       "profile notes: needs config.account_id or config.account_name \u2014 re-run the Apple "
       "Notes destination picker"},
      {{{"account_id", s("a")}},
       "profile notes: needs config.folder_id or config.folder_name \u2014 re-run the Apple Notes "
       "destination picker"},
      {{{"account_id", s("a")}, {"folder_id", s("f")}, {"append_mode", s("Periodic")}},
       "profile notes: append_mode must be \"note\" or \"periodic\""},
  };
  auto c = connector(std::make_shared<HandoffNotesAutomation>());
  for (const auto& [config, message] : cases) {
    const ProfileValidation verdict = c.validate(profile(config));
    // This must be an ASSERT, because the next line dereferences the error, which is there only
    // for an invalid verdict.
    ASSERT_FALSE(verdict.isValid()) << message;
    EXPECT_EQ(*verdict.error(), DeliveryError(DeliveryErrorClass::config, message, false));
  }
}

TEST_F(AppleNotesConnectorTest, CreateTitleDatesMeetingsAndKeepsQuickNoteTitles) {
  // The clock value is 2027-01-15 08:00 UTC, which is 09:00 in Berlin in winter. It is far from
  // capturedAt, so a title shows which of the two times it was built from.
  DeliveryContext context{platform::fromUnixSeconds(1'800'000'000),
                          platform::TimeZone::named("Europe/Berlin").value(), [] { return ""; }};
  NoteArtifact meeting = testing::makeArtifact("A1");
  meeting.title = "Weekly sync";
  meeting.capturedAt = 1'772'870'700;  // 2026-03-07 09:05 in Berlin
  EXPECT_EQ(MarkdownNaming::createTitle(meeting, context), "2026-03-07 09-05 Weekly sync");
  // An empty title is replaced by the word "Meeting", while the date prefix still comes from
  // capturedAt.
  meeting.title = "";
  EXPECT_EQ(MarkdownNaming::createTitle(meeting, context), "2026-03-07 09-05 Meeting");
  // With no capture time the prefix falls back to the context's now, giving 2027-01-15 09-00.
  meeting.capturedAt.reset();
  EXPECT_EQ(MarkdownNaming::createTitle(meeting, context), "2027-01-15 09-00 Meeting");
  NoteArtifact quick = testing::makeArtifact("Q1");
  quick.kind = ArtifactKind::quickNote;
  // The title has a slash and is 138 characters long (8 plus 130). It must come back untouched: no
  // date prefix, no replaced slash and no shortening.
  quick.title = "Ideas / " + std::string(130, 'x');
  EXPECT_EQ(MarkdownNaming::createTitle(quick, context), quick.title);
}

TEST_F(AppleNotesConnectorTest, OpenTargetBuildsTheNoteLink) {
  auto c = connector(std::make_shared<HandoffNotesAutomation>());
  DeliveryReceipt receipt;
  receipt.receiptId = "R1";
  // The values hold characters that a query string cannot carry as they are: the colon becomes
  // %3A, each slash %2F and the space in "S 1" %20.
  receipt.externalRef =
      JSONValue::Object{{"note_id", s("x-coredata://A/ICNote/p12")}, {"store_uuid", s("S 1")}};
  EXPECT_EQ(c.openTarget(receipt, profile({}))->url,
            "klovi-applenotes://show?note_id=x-coredata%3A%2F%2FA%2FICNote%2Fp12&store_uuid=S%201");
  // A receipt without store_uuid still yields a link. The parameter stays in place with an empty
  // value, so the shape of the URL does not change.
  receipt.externalRef->erase("store_uuid");
  EXPECT_TRUE(c.openTarget(receipt, profile({}))->url.ends_with("&store_uuid="));
  // note_id is the one part the link cannot do without. The error names the receipt, and the empty
  // profile config plays no part in any of these answers.
  receipt.externalRef = JSONValue::Object{};
  EXPECT_EQ(c.openTarget(receipt, profile({})).error(),
            DeliveryError(DeliveryErrorClass::notFound, "receipt R1 has no Apple Notes id", false));
}

TEST_F(AppleNotesConnectorTest, FallbackAnswersOnlyTheHandoffFailure) {
  auto c = connector(std::make_shared<HandoffNotesAutomation>());
  EXPECT_EQ(c.failureFallback(HandoffNotesAutomation::handoffFailure()), "klovi_app");
  // A permission error by itself is not enough to send the delivery to the fallback.
  EXPECT_EQ(c.failureFallback(DeliveryError(DeliveryErrorClass::permission, "other", true)),
            std::nullopt);
  // Even the handoff's own class and text do not match once the last argument, the retryable flag,
  // is false. The text alone therefore does not select the fallback.
  EXPECT_EQ(c.failureFallback(DeliveryError(DeliveryErrorClass::permission,
                                            HandoffNotesAutomation::message, false)),
            std::nullopt);
}

TEST_F(AppleNotesConnectorTest, CapabilitiesAndHandoffFollowTheAutomation) {
  auto handoff = connector(std::make_shared<HandoffNotesAutomation>());
  // The same connector class offers less when its automation can only hand off: an update in place
  // is then missing from its capabilities.
  EXPECT_FALSE(handoff.capabilities().contains(DeliveryCapability::targetedUpdate));
  EXPECT_FALSE(handoff.capabilities().contains(DeliveryCapability::anchoredReplace));
  EXPECT_FALSE(handoff.probeIsAuthoritative());
  // A handoff automation gives a ready error for a retry. The ASSERT guards the dereference on the
  // next line.
  ASSERT_TRUE(handoff.retryHandoff());
  EXPECT_EQ(handoff.retryHandoff()->errorClass, DeliveryErrorClass::permission);
  auto live = connector(std::make_shared<ScriptedNotesAutomation>());
  EXPECT_TRUE(live.capabilities().contains(DeliveryCapability::targetedUpdate));
  // With an automation that can do the work itself there is no handoff to repeat, so the answer is
  // empty.
  EXPECT_EQ(live.retryHandoff(), std::nullopt);
  // This is the same key under which receipts keep the note's id in externalRef, so the two have
  // to change together.
  EXPECT_EQ(live.claimKey(), "note_id");
}

}  // namespace
}  // namespace klovi::delivery
