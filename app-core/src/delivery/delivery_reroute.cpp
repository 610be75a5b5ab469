/*
 * Sends an artifact whose delivery failed to the current default destination, then closes the old
 * delivery. reroute loads the artifact and destinations, compares the target with the one the user
 * confirmed, and has chainState judge the old chain from the journal both before and after the new
 * delivery. The old chain is acknowledged only after the new delivery has succeeded, so a failed
 * one leaves it queued. RerouteCopy words the question put to the user and the line that reports
 * the outcome.
 */
#include "klovi/app/delivery/delivery_reroute.h"

#include "klovi/app/env/destinations_config.h"
#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/delivery/connectors/profile_placement_policy.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using Outcome = DeliveryReroute::Outcome;
using ChainState = DeliveryReroute::ChainState;

constexpr std::size_t kReasonCharacters = 300;

// Counts user-visible characters, so a cut never splits one. Text with no more bytes than count
// can't have more characters, which spares the segmentation. The ends are byte offsets, so a count
// of 300 cuts at ends[299]; count must be at least 1.
std::string firstCharacters(const std::string& text, std::size_t count) {
  if (text.size() <= count) return text;
  const std::vector<std::size_t> ends = platform::unicode::graphemeEnds(text);
  if (ends.size() <= count) return text;
  return text.substr(0, ends[count - 1]);
}

// The error's message cut to 300 characters, else `fallback`.
std::string reasonOf(const delivery::RouterResult& result, const char* fallback) {
  // The router's own error comes before the receipt's, and an error with an empty message is
  // treated like none.
  std::optional<delivery::DeliveryError> error = result.error;
  if (!error && result.receipt) error = result.receipt->error;
  if (!error || error->message.empty()) return fallback;
  return firstCharacters(error->message, kReasonCharacters);
}

// These texts are set into the middle of a sentence by outcomeLine, so they carry no closing full
// stop. A reroutable chain has no refusal and gives an empty string.
std::string refusalFor(ChainState state) {
  switch (state) {
    case ChainState::receiptMismatch:
      return "this delivery's record didn't match what Klovi had on screen";
    case ChainState::attemptOpen:
      return "the original delivery is being retried right now; try again once it settles";
    case ChainState::stateChanged:
      return "this delivery isn't in the state it was when the row was drawn";
    case ChainState::outcomeUnclear:
      return "Klovi can't tell whether this one landed; check its original destination first";
    case ChainState::summaryUpdate:
      return "this one was a summary update, which can't be re-sent elsewhere";
    case ChainState::alreadyDelivered:
      return "this delivery is already finished; nothing is waiting on it";
    case ChainState::reroutable:
      break;
  }
  return {};
}

}  // namespace

// The object's own gate serves when the caller supplies none. It is a member, so successive
// reroutes share it, and it is held by pointer so that the const reroute can still pass it on as
// mutable.
DeliveryReroute::DeliveryReroute(AppEnvironment env, std::map<std::string, std::string> processEnv,
                                 const platform::Services& sys, library::RefusalLog& refusals,
                                 NotionDrainAccess notion, Options options)
    : env_(std::move(env)),
      processEnv_(std::move(processEnv)),
      sys_(sys),
      refusals_(refusals),
      notion_(std::move(notion)),
      options_(std::move(options)),
      ownGate_(std::make_shared<delivery::NotionRateGate>()) {}

// Classifies one artifact and profile pair from the journal's receipts; the first check that
// matches decides, so their order is part of the result.
DeliveryReroute::ChainState DeliveryReroute::chainState(
    const std::string& receiptId, const std::string& artifactId, const std::string& profileId,
    const std::vector<DeliveryReceipt>& receipts) {
  const DeliveryReceipt* named = nullptr;
  for (const DeliveryReceipt& receipt : receipts) {
    if (receipt.receiptId == receiptId) {
      named = &receipt;
      break;
    }
  }
  // The receipt must exist and belong to this very artifact and profile, or an outdated row on
  // screen could close somebody else's chain.
  if (!named || named->artifactId != artifactId || named->profileId != profileId) {
    return ChainState::receiptMismatch;
  }
  // Tested before open attempts, so a chain that has been delivered counts as finished even if an
  // attempt on it is still open.
  if (delivery::OutboxFold::deliveredReceipt(artifactId, profileId, receipts)) {
    return ChainState::alreadyDelivered;
  }
  for (const DeliveryReceipt& open : delivery::OutboxFold::openIntents(receipts)) {
    if (open.artifactId == artifactId && open.profileId == profileId) {
      return ChainState::attemptOpen;
    }
  }
  const auto latest = delivery::OutboxFold::latestByKey(receipts);
  const auto found = latest.find(delivery::DeliveryKey{artifactId, profileId});
  // Only a chain whose latest receipt says failed can be rerouted; a missing chain or another
  // status means it has moved on.
  if (found == latest.end() || found->second.status != DeliveryStatus::failed) {
    return ChainState::stateChanged;
  }
  const DeliveryReceipt& last = found->second;
  if (last.operation == delivery::DeliveryOperation::targetedUpdate) {
    return ChainState::summaryUpdate;
  }
  // These stay empty when the receipt has no recovery or error, so the rule below sees them as
  // absent and not as some default value.
  std::optional<std::string_view> recovery;
  if (last.recovery) recovery = delivery::rawValue(*last.recovery);
  std::optional<std::string_view> errorClass;
  std::optional<bool> retryable;
  if (last.error) {
    errorClass = delivery::rawValue(last.error->errorClass);
    retryable = last.error->retryable;
  }
  if (library::DeliveryJoin::needsHumanResolution(recovery, errorClass, retryable)) {
    return ChainState::outcomeUnclear;
  }
  return ChainState::reroutable;
}

// Refusals all come before the router delivers, so nothing has been sent by then. After that the
// outcome must say whether the note landed: deliveryFailed if not, rerouted or landedButNotClosed
// if it did.
DeliveryReroute::Outcome DeliveryReroute::reroute(const std::string& artifactId,
                                                  const std::string& receiptId,
                                                  const std::string& fromProfileId,
                                                  const std::string& confirmedTargetId) const {
  const delivery::DeliveryEnvironment paths(env_.stateDir);
  auto artifact = delivery::ArtifactStore(paths.artifactsDir(), sys_.fs).load(artifactId);
  if (!artifact) return Outcome::refused("the saved transcript for this item couldn't be read");

  // Loaded afresh on each call, so a default destination changed since the row was drawn is
  // noticed here.
  auto store = delivery::DestinationProfileLoader::load(
      DestinationsConfig::loaderEnv(sys_.fs, sys_.env, refusals_, env_.home, env_.configEnvPath,
                                    processEnv_),
      sys_.fs, sys_.env);
  if (!store) return Outcome::refused("your destinations couldn't be read");
  const auto targetId = store->defaultProfileId(artifact->kind);
  const delivery::DestinationProfile* target = targetId ? store->profile(*targetId) : nullptr;
  if (!target) return Outcome::refused("there's no current destination to send it to");
  // If the user confirmed A and the default has since become B, sending would reach a destination
  // nobody agreed to.
  if (target->profileId != confirmedTargetId) {
    return Outcome::refused(
        "your destination changed since you confirmed; check the new one and try again");
  }
  // A chain is identified by artifact and profile, so a delivery to the same profile would land in
  // the very chain that is to be closed.
  if (target->profileId == fromProfileId) {
    return Outcome::refused("this is already going to your current destination");
  }

  // Inside the application a Notion target goes through its live
  // connection; without one the connector would only hand the note off to
  // the application it already runs in.
  std::optional<AppDeliveryConnectors::NotionConnection> notionConnection;
  // Both callbacks are optional, so each is tested before it is called.
  if (target->connector == delivery::ConnectorType::notion && notion_.isEnabled &&
      notion_.isEnabled() && notion_.connection) {
    notionConnection = notion_.connection(target->credentialRef);
  }
  std::shared_ptr<delivery::NotesAutomation> notes;
  if (options_.notesTransport) notes = options_.notesTransport();
  // A gate handed in is preferred, so requests made here pass through the same one as those of its
  // other users.
  delivery::NotionRateGate& gate = notion_.rateGate ? *notion_.rateGate : *ownGate_;
  const auto router = AppDeliveryConnectors::router(
      env_.stateDir,
      AppDeliveryConnectors::all(std::move(notes), notionConnection, env_.stateDir, sys_, gate),
      sys_, options_.receiptIdFactory);

  // Looked at before sending: if the old chain is already delivered or being retried, a new
  // delivery could leave the note in two places.
  const ChainState before =
      chainState(receiptId, artifactId, fromProfileId, router.allJournalLines());
  if (before != ChainState::reroutable) return Outcome::refused(refusalFor(before));

  delivery::DeliveryRequest request;
  // With no placement resolved, the request keeps its default operation and target hint.
  if (const auto placement =
          delivery::ProfilePlacementPolicy::resolve(*target, sys_.fs, sys_.env)) {
    request.operation = placement->operation;
    request.targetHint = placement->targetHint;
  }
  const delivery::RouterResult delivered = router.deliver(*artifact, *target, request);
  // Returns before any acknowledgement, so the old chain stays as it was and can still be retried.
  if (!delivered.ok)
    return Outcome::deliveryFailed(reasonOf(delivered, "the delivery didn't land"));

  // Runs only after a successful delivery, between the two readings of the journal.
  if (options_.betweenDeliveryAndAck) options_.betweenDeliveryAndAck();
  // The delivery program or the drain may have acted on the old chain while
  // the new delivery ran.
  switch (chainState(receiptId, artifactId, fromProfileId, router.allJournalLines())) {
    // The old chain is still the same failed one, so it can be closed. If that fails, the flag
    // tells the user that pressing again helps, because the note has landed and only the closing
    // is left.
    case ChainState::reroutable: {
      const auto acked = router.ack(receiptId, std::string(DeliveryReceipt::AckReason::rerouted));
      if (acked.ok) return Outcome::rerouted(target->displayName);
      return Outcome::landedButNotClosed(reasonOf(acked, "the old delivery couldn't be closed"),
                                         true);
    }
    // The old chain finished by itself in the meantime, so there is nothing to acknowledge and the
    // result counts as a full reroute.
    case ChainState::alreadyDelivered:
      return Outcome::rerouted(target->displayName);
    case ChainState::attemptOpen:
      return Outcome::landedButNotClosed("the original delivery started again while this ran",
                                         true);
    // Pressing again can't help here, since an unclear outcome makes chainState refuse the next
    // attempt; the user has to check the old destination.
    case ChainState::outcomeUnclear:
      return Outcome::landedButNotClosed(
          "the original delivery's outcome became unclear while this ran", false);
    case ChainState::receiptMismatch:
    case ChainState::stateChanged:
    case ChainState::summaryUpdate:
      break;
  }
  return Outcome::landedButNotClosed("the original delivery changed while this ran", false);
}

std::string RerouteCopy::leftBehindLabel(const std::string& oldDestination) {
  return "Going to " + oldDestination + ", which is no longer your destination.";
}

std::string RerouteCopy::confirmTitle(const std::string& newDestination) {
  return "Send this to " + newDestination + " instead?";
}

// Warns of two copies because reroute only reads the old chain before and after its own delivery;
// it doesn't stop an attempt that is already running.
std::string RerouteCopy::confirmMessage(const std::string& oldDestination,
                                        const std::string& newDestination) {
  return "Klovi delivers this note to " + newDestination + " now, then stops trying " +
         oldDestination +
         ". Nothing is deleted. If the old delivery was already in flight, you could end up "
         "with the note in both places.";
}

std::string RerouteCopy::confirmAction(const std::string& newDestination) {
  return "Send to " + newDestination;
}

// No value means success with nothing to explain. Otherwise the outcome's text is fitted into a
// sentence that also says what became of the old delivery.
std::optional<std::string> RerouteCopy::outcomeLine(const DeliveryReroute::Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::rerouted:
      return std::nullopt;
    case Outcome::Kind::refused:
      return "Couldn't send it: " + outcome.text + ". Nothing changed.";
    case Outcome::Kind::deliveryFailed:
      return "Couldn't send it: " + outcome.text +
             ". It's still queued for its original "
             "destination.";
    case Outcome::Kind::landedButNotClosed:
      break;
  }
  if (outcome.pressAgainHelps) {
    return "The note was delivered, but the old delivery couldn't be closed (" + outcome.text +
           "). Press again to finish.";
  }
  return "The note was delivered. The old delivery is still open because " + outcome.text +
         ". Check that destination, then mark it delivered.";
}

}  // namespace klovi::app
