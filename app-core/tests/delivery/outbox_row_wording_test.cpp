// What an outbox row says and offers, over rows written out here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/app/delivery/outbox_row.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;

// The rows here are not built from a cadence file, so paused has to be set by hand. It follows the
// same limit as OutboxCadence::from: cadence(8) is paused, cadence(7) would not be.
OutboxCadence cadence(std::int64_t attempts, std::int64_t manual = 0, bool awaitingSetup = false) {
  return OutboxCadence{.awaitingSetup = awaitingSetup,
                       .automaticAttempts = attempts,
                       .manualRetries = manual,
                       .paused = attempts > 7};
}

// A failed meeting owed to "notes" with a receipt, created with "create".
OutboxRow meeting() {
  // The starting point for nearly every row below. Left as it is, it offers Retry alone and has no
  // guidance, so any difference in a case comes from the fields that case changes.
  OutboxRow row;
  row.artifactId = "A1";
  row.reason = "failed";
  row.profileId = "notes";
  row.destinationName = "Meeting notes";
  row.resolvedDestinationName = "Meeting notes";
  row.receiptId = "r1";
  row.kind = "meeting";
  row.operation = "create";
  return row;
}

// Every flag starts false, so a case names only what it expects to be offered, and an unexpected
// extra offer fails the comparison just as a missing one does.
struct Offers {
  bool retry = false, deliver = false, ack = false, reroute = false, reconnect = false;
  friend bool operator==(const Offers&, const Offers&) = default;
};

// The values are positional and all bool, so their order must follow the declaration in Offers:
// retry, deliver, ack, reroute, reconnect. A swapped pair would still compile and would compare
// the wrong actions.
Offers offers(const OutboxRow& row) {
  return {row.retryAvailable(), row.deliverAvailable(), row.ackAvailable(), row.rerouteAvailable(),
          row.reconnectNotionAvailable()};
}

// GoogleTest finds this operator through the type's namespace and prints named flags when a
// comparison fails; without it the struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Offers& o) {
  return out << "retry=" << o.retry << " deliver=" << o.deliver << " ack=" << o.ack
             << " reroute=" << o.reroute << " reconnect=" << o.reconnect;
}

// Status and offers are checked together because they have to agree: a status must not tell the
// user to press something the row does not offer.
TEST(OutboxRowWordingTest, EachRowSaysWhatItIsAndOffersOnlyWhatFits) {
  // Applies the change to a fresh meeting() and returns it by value, so no case can affect the
  // next.
  auto with = [](auto change) {
    OutboxRow row = meeting();
    change(row);
    return row;
  };
  struct Case {
    const char* name;
    OutboxRow row;
    std::string status;
    Offers offered;
  };
  const Case cases[] = {
      {"failed meeting",
       meeting(),
       "delivery failed; the transcript is saved, not yet in the note",
       {.retry = true}},
      {"withheld, class kept",
       with([](OutboxRow& r) {
         // Withholding removes Retry but not the error class, so the user still learns why the
         // delivery failed.
         r.actionsWithheld = true;
         r.errorClass = "conflict";
       }),
       "delivery failed (conflict); the transcript is saved, not yet in the note",
       {}},
      {"indeterminate, even paused",
       with([](OutboxRow& r) {
         // An unknown outcome wins over the pause: nine attempts would otherwise read as paused
         // and offer Retry, which could write the note a second time.
         r.indeterminate = true;
         r.cadence = cadence(9);
       }),
       "outcome unknown; check the destination, then mark it delivered if it's there",
       {.ack = true}},
      {"indeterminate, unknown kind",
       with([](OutboxRow& r) {
         // For a kind the row does not recognize even marking it delivered is withdrawn, and the
         // status then points to the details in place of an action.
         r.indeterminate = true;
         r.kind = "voice-memo";
       }),
       "outcome unknown; see the details for this item",
       {}},
      {"failed quick note",
       with([](OutboxRow& r) { r.kind = "quick-note"; }),
       "delivery failed; the transcript is saved, not yet in the note",
       {.ack = true}},
      {"never attempted",
       with([](OutboxRow& r) {
         // Deliver needs a row without a receipt. The next case keeps "r1", which contradicts
         // never having been attempted, and so loses both the offer and the sentence that mentions
         // it.
         r.reason = "never_attempted";
         r.receiptId.reset();
       }),
       "saved before any delivery was attempted; Deliver lands it now",
       {.deliver = true}},
      {"never attempted with a receipt",
       with([](OutboxRow& r) { r.reason = "never_attempted"; }),
       "saved before any delivery was attempted; see the details for this item",
       {}},
      {"never attempted, unreadable",
       with([](OutboxRow& r) {
         // A missing kind is handled like an unknown one: nothing is offered, although the reason
         // and the absent receipt would fit Deliver.
         r.reason = "never_attempted";
         r.receiptId.reset();
         r.kind.reset();
       }),
       "saved before any delivery was attempted; see the details for this item",
       {}},
      {"interrupted",
       with([](OutboxRow& r) { r.reason = "interrupted"; }),
       "delivery was interrupted; retry reconciles it safely",
       {.retry = true}},
      {"left behind",
       with([](OutboxRow& r) {
         // Sending elsewhere takes a left-behind row, a current route to send to and an operation
         // that can be moved; "create" is such an operation.
         r.leftBehind = true;
         r.currentRoute = OutboxRow::CaptureRoute{"vault", "Vault"};
       }),
       "delivery failed; the transcript is saved, not yet in the note",
       {.retry = true, .reroute = true}},
      {"left behind, a summary update",
       with([](OutboxRow& r) {
         // Same left-behind state and route as before. Only the operation differs, and
         // targeted_update is not among the reroutable ones, so Retry alone remains.
         r.leftBehind = true;
         r.currentRoute = OutboxRow::CaptureRoute{"vault", "Vault"};
         r.operation = "targeted_update";
       }),
       "delivery failed; the transcript is saved, not yet in the note",
       {.retry = true}},
      {"awaiting the drain",
       with([](OutboxRow& r) {
         // While the drain is at work nothing is offered, so the user cannot start a second
         // delivery beside it. The connector picks the application named in the status.
         r.isAwaitingDrain = true;
         r.connector = "apple_notes";
       }),
       "finishing delivery to Apple Notes\u2026",
       {}},
      {"awaiting the Notion drain",
       with([](OutboxRow& r) {
         r.isAwaitingDrain = true;
         r.connector = "notion";
       }),
       "finishing delivery to Notion\u2026",
       {}},
      {"paused",
       with([](OutboxRow& r) { r.cadence = cadence(8); }),
       "paused after 8 attempts \u2014 press Retry to try again",
       {.retry = true}},
      {"paused, attempt running",
       with([](OutboxRow& r) {
         // The running attempt decides the wording over both the pause and the interrupted reason,
         // but unlike a row awaiting the drain it still offers Retry.
         r.cadence = cadence(8);
         r.attemptRunning = true;
         r.reason = "interrupted";
       }),
       "finishing delivery to Apple Notes\u2026",
       {.retry = true}},
      {"Notion connection lost",
       with([](OutboxRow& r) { r.notionConnectionParked = true; }),
       "Notion connection lost",
       {.retry = true}},
      {"Notion lost at the configured destination",
       with([](OutboxRow& r) {
         // Reconnect needs the lost connection and the configured destination together; the case
         // before sets only the first and gets Retry alone.
         r.notionConnectionParked = true;
         r.isConfiguredNotionDestination = true;
       }),
       "Notion connection lost",
       {.retry = true, .reconnect = true}},
      {"an unknown reason",
       with([](OutboxRow& r) { r.reason = "parked"; }),
       "awaiting delivery",
       {}},
  };
  for (const Case& c : cases) {
    // The case name is streamed into both checks, since a failing table row could not be told from
    // the others by its values alone.
    EXPECT_EQ(c.row.statusLine(), c.status) << c.name;
    EXPECT_EQ(offers(c.row), c.offered) << c.name;
  }
}

TEST(OutboxRowWordingTest, TheAppleNotesAccessWaitIsWordedByTheIssue) {
  OutboxRow row = meeting();
  // Waiting for setup with no attempts spent, so the row is not paused and the access wording
  // applies.
  row.cadence = cadence(0, 0, /*awaitingSetup=*/true);
  EXPECT_EQ(row.statusLine(),
            "waiting for Apple Notes access \u2014 finish setup in Klovi and it will deliver "
            "itself");
  // A known issue replaces the general waiting sentence with its own; without one the row can only
  // say that access is missing.
  EXPECT_EQ(row.statusLine(NotesAccessIssue::neverAsked), "Klovi needs access to Apple Notes");
  EXPECT_EQ(row.statusLine(NotesAccessIssue::turnedOff), "Apple Notes access is turned off");
  EXPECT_EQ(row.accessPathLine(std::nullopt), std::nullopt);
  EXPECT_EQ(row.accessPathLine(NotesAccessIssue::neverAsked), std::nullopt);
  // The extra line appears only for access that was turned off. An application that was never
  // asked has no such setting to point at yet.
  EXPECT_EQ(row.accessPathLine(NotesAccessIssue::turnedOff),
            "Turned off in the Notes store on this computer");
  // The button needs a known issue, and either of the two will do; without one it stays hidden
  // although the row is waiting.
  EXPECT_FALSE(row.openNotesAccessAvailable(std::nullopt));
  EXPECT_TRUE(row.openNotesAccessAvailable(NotesAccessIssue::neverAsked));
  EXPECT_TRUE(row.openNotesAccessAvailable(NotesAccessIssue::turnedOff));
  EXPECT_EQ(row.guidance(),
            "This delivery needs permission to control Apple Notes. It has not spent any of its "
            "automatic attempts waiting, so it will deliver itself as soon as you grant access.");
  // Once paused, the wait is the pause.
  row.cadence = OutboxCadence{.awaitingSetup = true, .automaticAttempts = 8, .paused = true};
  // Eight attempts make the same waiting chain paused. The access button and the path line both
  // go, even with access turned off, because granting access alone no longer restarts it.
  EXPECT_FALSE(row.openNotesAccessAvailable(NotesAccessIssue::turnedOff));
  EXPECT_EQ(row.accessPathLine(NotesAccessIssue::turnedOff), std::nullopt);
}

TEST(OutboxRowWordingTest, GuidanceExplainsTheFirstThingThatApplies) {
  auto with = [](auto change) {
    OutboxRow row = meeting();
    change(row);
    return row;
  };
  // Kept apart from the table because the texts are long and some are shared or joined; they must
  // match the program's wording to the character.
  const std::string withheld =
      "This listing entry was inconsistent or duplicated, so no action is offered from here. "
      "`klovi deliveries list --failed` is the authoritative view; act through the `klovi` CLI "
      "once you've looked.";
  const std::string unreadable =
      "The saved artifact for this row couldn't be read (or is a kind this version of Klovi "
      "doesn't recognize), so no action is offered here. `klovi deliveries list --failed` has "
      "the full picture.";
  // The number comes from the automatic attempts, so this text fits cadence(8) and no other count.
  const std::string paused =
      "Klovi tried 8 times on its own and has stopped. Retry starts it over. Nothing is lost "
      "while it waits.";
  // Manual retries are mentioned at 3 but not at 2; up to then the row leaves the user's own
  // retries unremarked.
  const std::string retried =
      "You have retried this 3 times. Retrying again is allowed and safe, but the reason above "
      "is unlikely to change on its own.";
  struct Case {
    const char* name;
    OutboxRow row;
    std::optional<std::string> guidance;
  };
  // Only the pause and the repeated retries are joined, the pause first with a blank line between.
  // A missing kind and an unknown one share a text, and a chain with two attempts that is not
  // paused has no guidance at all.
  const Case cases[] = {
      {"withheld", with([](OutboxRow& r) { r.actionsWithheld = true; }), withheld},
      {"awaiting", with([](OutboxRow& r) { r.isAwaitingDrain = true; }),
       "Klovi is delivering this to Apple Notes right now. Only the app can write to Apple "
       "Notes, so the recording handed this over when it finished. There is nothing to do. It "
       "clears itself in a few seconds, and if it can't, this row will say why."},
      {"no kind", with([](OutboxRow& r) { r.kind.reset(); }), unreadable},
      {"unknown kind", with([](OutboxRow& r) { r.kind = "voice-memo"; }), unreadable},
      {"quick note", with([](OutboxRow& r) { r.kind = "quick-note"; }),
       "This is a quick note, and its text is saved in Klovi. To recover it, use the Send "
       "button in the Quick notes window. If you've already sent or kept it, mark it delivered "
       "here to clear the row without writing anything."},
      {"indeterminate", with([](OutboxRow& r) { r.indeterminate = true; }),
       "Klovi couldn't tell whether this note landed, and retrying blindly could duplicate it. "
       "Check the destination yourself: if the note is there, mark it delivered; if it isn't, "
       "`klovi delivery retry <receipt-id> --force` re-delivers."},
      {"never attempted", with([](OutboxRow& r) { r.reason = "never_attempted"; }),
       "The transcript was saved but the process ended before a delivery was attempted, so no "
       "destination is recorded. Deliver sends the saved copy to your current destination. "
       "Nothing is re-transcribed."},
      {"no cadence", meeting(), std::nullopt},
      {"paused, retried 3 times", with([](OutboxRow& r) { r.cadence = cadence(8, 3); }),
       paused + "\n\n" + retried},
      {"paused, retried twice", with([](OutboxRow& r) { r.cadence = cadence(8, 2); }), paused},
      {"a cadence with nothing to say", with([](OutboxRow& r) { r.cadence = cadence(2); }),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.row.guidance(), c.guidance) << c.name;
}

TEST(OutboxRowWordingTest, HeadlineLabelsAndDetailsComeInTheirOrder) {
  OutboxRow row = meeting();
  // Without a title the artifact id stands in, so a row always has something to be called by.
  EXPECT_EQ(row.headline(), "A1");
  row.title = "Standup";
  EXPECT_EQ(row.headline(), "Standup");
  // The label depends on the left-behind flag; a destination name alone, as here, gives none.
  EXPECT_EQ(row.leftBehindLabel(), std::nullopt);
  row.leftBehind = true;
  row.currentRoute = OutboxRow::CaptureRoute{"vault", "Vault"};
  row.errorMessage = "disk full";
  EXPECT_EQ(row.leftBehindLabel(), "Going to Meeting notes, which is no longer your destination.");
  EXPECT_EQ(row.currentRouteName(), "Vault");
  // The comparison covers order as well as content. The last flag is true only for the artifact
  // and receipt ids, and "You now use" sits beside the old destination so the two can be compared.
  EXPECT_EQ(row.detailFields(),
            (std::vector<OutboxDetailField>{
                {"State", "delivery failed; the transcript is saved, not yet in the note", false},
                {"Destination", "Meeting notes", false},
                {"You now use", "Vault", false},
                {"Error", "disk full", false},
                {"Artifact", "A1", true},
                {"Receipt", "r1", true}}));
  // Fields without a value are left out, not shown empty: no destination, error or receipt leaves
  // two lines. The kind is unset as well, so the state refers to the details and not to Deliver.
  OutboxRow bare;
  bare.artifactId = "B";
  bare.reason = "never_attempted";
  EXPECT_EQ(bare.detailFields(),
            (std::vector<OutboxDetailField>{
                {"State", "saved before any delivery was attempted; see the details for this item",
                 false},
                {"Artifact", "B", true}}));
}

// The connector on the receipt decides when there is one, then the listed one, and with neither a
// cadence record stands for Apple Notes. Notion goes to the drain only while it is enabled.
TEST(OutboxRowWordingTest, RetriesGoToTheDrainOnlyForItsConnectors) {
  struct Case {
    std::optional<std::string> receipt, listed;
    bool cadence, notion;
    std::optional<ConnectorType> connector;
  };
  // The fourth case shows the precedence: an obsidian receipt keeps the retry away from the drain
  // although the listing says apple_notes and a cadence record exists.
  const Case cases[] = {
      {"apple_notes", std::nullopt, false, false, ConnectorType::appleNotes},
      {"notion", std::nullopt, false, false, std::nullopt},
      {"notion", std::nullopt, false, true, ConnectorType::notion},
      {"obsidian", "apple_notes", true, false, std::nullopt},
      {"markdown_folder", "apple_notes", false, false, std::nullopt},
      {std::nullopt, "apple_notes", false, false, ConnectorType::appleNotes},
      {std::nullopt, std::nullopt, true, false, ConnectorType::appleNotes},
      {std::nullopt, std::nullopt, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    OutboxRow row = meeting();
    row.receiptConnector = c.receipt;
    row.connector = c.listed;
    row.notionEnabled = c.notion;
    // One attempt is enough, since what counts here is that a record exists and not how many
    // attempts it holds.
    if (c.cadence) row.cadence = cadence(1);
    EXPECT_EQ(row.retryConnector(), c.connector) << c.receipt.value_or("-");
    EXPECT_EQ(row.isDrainOwned(), c.connector.has_value());
    // The chain is returned even when the drain does not own it. Its connector is then empty,
    // which tells such a retry from one meant for the drain.
    EXPECT_EQ(row.retryChain(), (DeliveryRetryChain{"A1", "notes", "r1", c.connector}));
  }
  OutboxRow noReceipt = meeting();
  // A retry refers to an earlier receipt, so a row without one has no chain to retry.
  noReceipt.receiptId.reset();
  EXPECT_EQ(noReceipt.retryChain(), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
