// What an outbox row says about itself and which actions it offers.
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_settledness.h"
#include "klovi/app/delivery/outbox_row.h"
#include "klovi/app/notes/notes_automation_gate.h"

namespace klovi::app {
namespace {

constexpr const char* kWithheldGuidance =
    "This listing entry was inconsistent or duplicated, so no action is offered from here. "
    "`klovi deliveries list --failed` is the authoritative view; act through the `klovi` CLI "
    "once you've looked.";
constexpr const char* kAwaitingGuidance =
    "Klovi is delivering this to Apple Notes right now. Only the app can write to Apple Notes, "
    "so the recording handed this over when it finished. There is nothing to do. It clears "
    "itself in a few seconds, and if it can't, this row will say why.";
constexpr const char* kUnreadableGuidance =
    "The saved artifact for this row couldn't be read (or is a kind this version of Klovi "
    "doesn't recognize), so no action is offered here. `klovi deliveries list --failed` has the "
    "full picture.";
constexpr const char* kQuickNoteGuidance =
    "This is a quick note, and its text is saved in Klovi. To recover it, use the Send button "
    "in the Quick notes window. If you've already sent or kept it, mark it delivered here to "
    "clear the row without writing anything.";
constexpr const char* kIndeterminateGuidance =
    "Klovi couldn't tell whether this note landed, and retrying blindly could duplicate it. "
    "Check the destination yourself: if the note is there, mark it delivered; if it isn't, "
    "`klovi delivery retry <receipt-id> --force` re-delivers.";
constexpr const char* kNeverAttemptedGuidance =
    "The transcript was saved but the process ended before a delivery was attempted, so no "
    "destination is recorded. Deliver sends the saved copy to your current destination. "
    "Nothing is re-transcribed.";
constexpr const char* kAwaitingSetupGuidance =
    "This delivery needs permission to control Apple Notes. It has not spent any of its "
    "automatic attempts waiting, so it will deliver itself as soon as you grant access.";

// A row without a kind is not retryable, which by itself rules out Retry, Deliver and rerouting
// for it.
bool retryable(const std::optional<std::string>& kind) {
  return kind && OutboxRow::retryableKinds().contains(*kind);
}

// These two reasons are the ones that can lead to Retry or to marking a row delivered. A
// never_attempted row fails this test and is served by deliverAvailable instead.
bool failedOrInterrupted(const std::string& reason) {
  return reason == "failed" || reason == "interrupted";
}

// The chain waits for Apple Notes setup and has not been paused since.
bool waitsForSetup(const std::optional<OutboxCadence>& cadence) {
  return cadence && cadence->awaitingSetup && !cadence->paused;
}

}  // namespace

// An empty title counts the same as a missing one, so the headline falls back to the artifact id
// rather than showing a blank line.
std::string OutboxRow::headline() const { return title && !title->empty() ? *title : artifactId; }

std::optional<std::string> OutboxRow::currentRouteName() const {
  if (!currentRoute) return std::nullopt;
  return currentRoute->name;
}

// Both conditions are needed: a row that was left behind but has no resolved name gives no label,
// because the sentence could not name the place it is going to.
std::optional<std::string> OutboxRow::leftBehindLabel() const {
  if (!leftBehind || !resolvedDestinationName) return std::nullopt;
  return "Going to " + *resolvedDestinationName + ", which is no longer your destination.";
}

// The first matching case wins, so the order is part of the meaning. An unknown outcome comes
// first because it must not read as a plain failure, and the cadence states come before the reason
// because they say more about what happens next. A reason that no case knows ends as "awaiting
// delivery".
std::string OutboxRow::statusLine(std::optional<NotesAccessIssue> access) const {
  if (reason == "failed" && indeterminate) {
    // These are the kinds for which ackAvailable can offer to mark the row delivered. Other kinds
    // are pointed to the details, since telling the user to mark them would name an action the row
    // does not have.
    if (isQuickNote() || retryable(kind)) {
      return "outcome unknown; check the destination, then mark it delivered if it's there";
    }
    return "outcome unknown; see the details for this item";
  }
  // The caption follows the profile's connector, not the receipt's.
  const std::string caption = DeliverySettledness::awaitingDrainCaption(connector);
  // Paused is tested before awaitingSetup, so a chain with both flags reads as paused. With
  // automaticAttempts at 5 and nothing running the line is "paused after 5 attempts" plus the
  // Retry hint, but while an attempt runs it shows the caption, since asking for Retry then would
  // be misleading.
  if (cadence && cadence->paused) {
    if (attemptRunning) return caption;
    return "paused after " + std::to_string(cadence->automaticAttempts) +
           " attempts \u2014 press Retry to try again";
  }
  if (cadence && cadence->awaitingSetup) {
    if (!access) {
      return "waiting for Apple Notes access \u2014 finish setup in Klovi and it will deliver "
             "itself";
    }
    // Any issue other than neverAsked gets the "turned off" wording, including a value added to
    // the enum later.
    return *access == NotesAccessIssue::neverAsked ? "Klovi needs access to Apple Notes"
                                                   : "Apple Notes access is turned off";
  }
  if (notionConnectionParked) return "Notion connection lost";
  if (isAwaitingDrain) return caption;
  if (reason == "failed") {
    std::string line = "delivery failed";
    if (errorClass) line += " (" + *errorClass + ")";
    return line + "; the transcript is saved, not yet in the note";
  }
  if (reason == "interrupted") return "delivery was interrupted; retry reconciles it safely";
  if (reason == "never_attempted") {
    // The text asks deliverAvailable itself, so it promises Deliver only when that action is on
    // offer. A never_attempted row that does carry a receipt id, for example, gets the second
    // sentence.
    return deliverAvailable()
               ? "saved before any delivery was attempted; Deliver lands it now"
               : "saved before any delivery was attempted; see the details for this item";
  }
  return "awaiting delivery";
}

// Gives a path only for a chain that waits for setup and is not paused, and only when the caller
// passes an access issue. An issue for which settingsPath has no path also yields nothing.
std::optional<std::string> OutboxRow::accessPathLine(std::optional<NotesAccessIssue> access) const {
  if (!waitsForSetup(cadence) || isAwaitingDrain || indeterminate || !access) return std::nullopt;
  const auto path = settingsPath(*access);
  if (!path) return std::nullopt;
  return std::string(*path);
}

// Each early return hides everything below it, so withheld actions and a running handover take
// precedence over advice about the kind or the outcome. Cadence advice is reached only by a
// readable, retryable row with a known outcome.
std::optional<std::string> OutboxRow::guidance() const {
  if (actionsWithheld) return kWithheldGuidance;
  if (isAwaitingDrain) return kAwaitingGuidance;
  if (!kind) return kUnreadableGuidance;
  // This test has to stand before the retryable one. A quick note whose kind is not in
  // retryableKinds would otherwise be described as unreadable.
  if (isQuickNote()) return kQuickNoteGuidance;
  if (!retryable(kind)) return kUnreadableGuidance;
  if (indeterminate) return kIndeterminateGuidance;
  if (reason == "never_attempted") return kNeverAttemptedGuidance;
  if (!cadence) return std::nullopt;
  std::vector<std::string> paragraphs;
  if (cadence->paused && !attemptRunning) {
    paragraphs.push_back("Klovi tried " + std::to_string(cadence->automaticAttempts) +
                         " times on its own and has stopped. Retry starts it over. Nothing is "
                         "lost while it waits.");
  } else if (cadence->awaitingSetup) {
    paragraphs.push_back(kAwaitingSetupGuidance);
  }
  // The hint starts at the third manual retry and is added to whatever came before. A paused, idle
  // chain with 5 automatic attempts and 3 manual retries gives two paragraphs split by a blank
  // line; with 2 manual retries it gives just the first.
  if (cadence->manualRetries >= 3) {
    paragraphs.push_back("You have retried this " + std::to_string(cadence->manualRetries) +
                         " times. Retrying again is allowed and safe, but the reason above is "
                         "unlikely to change on its own.");
  }
  if (paragraphs.empty()) return std::nullopt;
  std::string joined = paragraphs[0];
  for (std::size_t i = 1; i < paragraphs.size(); ++i) joined += "\n\n" + paragraphs[i];
  return joined;
}

std::vector<OutboxDetailField> OutboxRow::detailFields() const {
  std::vector<OutboxDetailField> fields;
  fields.push_back({"State", statusLine(), false});
  if (destinationName) fields.push_back({"Destination", *destinationName, false});
  if (leftBehind && currentRoute) fields.push_back({"You now use", currentRoute->name, false});
  if (errorMessage) fields.push_back({"Error", *errorMessage, false});
  fields.push_back({"Artifact", artifactId, true});
  if (receiptId) fields.push_back({"Receipt", *receiptId, true});
  return fields;
}

// An indeterminate outcome blocks Retry because the note may already be at the destination and a
// second delivery could duplicate it. The receipt id is required because retryChain cannot build a
// chain without one.
bool OutboxRow::retryAvailable() const {
  return !actionsWithheld && !isAwaitingDrain && receiptId && !indeterminate &&
         failedOrInterrupted(reason) && retryable(kind);
}

// Deliver and Retry cannot both be offered: this one needs the receipt id to be absent, while
// Retry needs it present.
bool OutboxRow::deliverAvailable() const {
  return !actionsWithheld && reason == "never_attempted" && !receiptId && !indeterminate &&
         retryable(kind);
}

// For a retryable kind that is not a quick note, this and Retry exclude each other, as one needs
// indeterminate set and the other needs it clear. A quick note can be marked delivered in either
// case.
bool OutboxRow::ackAvailable() const {
  if (actionsWithheld || isAwaitingDrain || !receiptId || !failedOrInterrupted(reason)) {
    return false;
  }
  // A quick note's text lives in the quick-notes window, so clearing its
  // row writes nothing; a meeting is cleared only when nobody can tell.
  return isQuickNote() || (retryable(kind) && indeterminate);
}

// Stricter than Retry: an interrupted delivery does not qualify, the recorded operation must be
// one that can be rerouted, and there must be a current route that differs from the one left
// behind.
bool OutboxRow::rerouteAvailable() const {
  return !actionsWithheld && !isAwaitingDrain && receiptId && !indeterminate &&
         reason == "failed" && retryable(kind) && operation &&
         reroutableOperations().contains(*operation) && leftBehind && currentRoute;
}

// Neither the reason nor a receipt id is checked here, because the parked connection alone decides
// whether reconnecting helps.
bool OutboxRow::reconnectNotionAvailable() const {
  return !actionsWithheld && !isAwaitingDrain && !indeterminate && notionConnectionParked &&
         isConfiguredNotionDestination && (isQuickNote() || retryable(kind));
}

// Shares the waiting conditions of accessPathLine but also respects actionsWithheld, and it does
// not need a settings path. The action can therefore be available while no path line is shown.
bool OutboxRow::openNotesAccessAvailable(std::optional<NotesAccessIssue> access) const {
  return !actionsWithheld && !isAwaitingDrain && !indeterminate && waitsForSetup(cadence) &&
         access.has_value();
}

std::optional<delivery::ConnectorType> OutboxRow::retryConnector() const {
  return DeliveryRetry::appConnector(receiptConnector, connector, cadence.has_value(),
                                     notionEnabled);
}

std::optional<DeliveryRetryChain> OutboxRow::retryChain() const {
  if (!receiptId) return std::nullopt;
  return DeliveryRetryChain{artifactId, profileId, *receiptId, retryConnector()};
}

}  // namespace klovi::app
