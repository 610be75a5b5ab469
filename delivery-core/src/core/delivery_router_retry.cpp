// The router's operations on chains that already have receipts: retry,
// acknowledgement, opening a landed note, the outbox and journal views, and
// pruning the artifacts of notes delivered everywhere.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/receipt_lines.h"
#include "core/router_answers.h"
#include "core/store_io.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery {

using internal::dedupedBy;
using internal::refusal;

// Replays a recorded attempt by rebuilding its request and passing it to deliver, which gives it a
// new receipt and the next attempt number. The checks here run without the lock and serve to
// refuse early with a precise reason; deliver repeats the duplicate and open-intent checks under
// the lock.
RouterResult DestinationRouter::retry(std::string_view receiptId, const DestinationProfile& profile,
                                      bool force) const {
  const std::string prefix = fmt::format("receipt {}", receiptId);
  const std::optional<DeliveryReceipt> found = receipts_.receipt(receiptId);
  if (!found) {
    return refusal(
        DeliveryError(DeliveryErrorClass::notFound, fmt::format("no receipt {}", receiptId), false),
        DeliveryExitCode::notFound);
  }
  const DeliveryReceipt& receipt = *found;
  // Force does not get past this check or the next one: an open intent has to be reconciled first,
  // and a targeted update cannot be rebuilt.
  if (receipt.status == DeliveryStatus::intent) {
    return refusal(
        DeliveryError(DeliveryErrorClass::conflict,
                      prefix + " is an unfinalized attempt; run `klovi delivery recover` "
                               "to reconcile it before retrying",
                      false),
        DeliveryExitCode::invalidProfile);
  }
  if (receipt.operation == DeliveryOperation::targetedUpdate) {
    return refusal(
        DeliveryError(DeliveryErrorClass::config,
                      prefix +
                          " is a targeted_update; its payload is not stored in the receipt, so "
                          "it cannot be replayed from one — re-run `klovi-retry-summary` (or "
                          "`klovi deliver … --operation targeted_update --payload <file>`)",
                      false),
        DeliveryExitCode::invalidProfile);
  }
  // Applies to receipts that recovery closed without knowing the outcome. Force is the caller's
  // word that the target was checked.
  if (!force && receipt.recovery == RecoveryResolution::indeterminate) {
    return refusal(
        DeliveryError(DeliveryErrorClass::conflict,
                      fmt::format("{} was interrupted with an unknown outcome; the note may "
                                  "already have landed — check the target, then retry with "
                                  "--force (or `klovi delivery ack {}` if it DID land)",
                                  prefix, receiptId),
                      false),
        DeliveryExitCode::invalidProfile);
  }
  // Both parts are compared, because a profile can keep its id while being switched to another
  // connector, and the stored target would then mean nothing there.
  if (receipt.profileId != profile.profileId || receipt.connector != profile.connector) {
    return refusal(DeliveryError(DeliveryErrorClass::config,
                                 fmt::format("{} belongs to profile {} on {}", prefix,
                                             receipt.profileId, rawValue(receipt.connector)),
                                 false),
                   DeliveryExitCode::invalidProfile);
  }
  auto artifact = artifacts_.load(receipt.artifactId);
  if (!artifact) {
    return refusal(DeliveryError(DeliveryErrorClass::notFound,
                                 fmt::format("no artifact {}", receipt.artifactId), false),
                   DeliveryExitCode::notFound);
  }
  // A missing connector is not refused here; deliver gives that answer.
  if (const DestinationConnector* connector = connectorFor(receipt.connector)) {
    // A value means this process must leave the retry to another one. The error becomes the
    // answer, unless the note turns out to have landed already.
    if (std::optional<DeliveryError> handoff = connector->retryHandoff()) {
      if (!force) {
        // Only a hint for the answer: the process that can deliver decides
        // under the lock. An unreadable ledger counts as empty.
        auto strict = receipts_.journalForMutation();
        const ReceiptJournal log = strict ? std::move(*strict) : receipts_.journal();
        auto landed = log.deliveredReceipt(receipt.artifactId, receipt.profileId);
        // A failed lookup is passed over and the handoff is returned, since this reading decides
        // nothing.
        if (landed && *landed) return dedupedBy(std::move(**landed));
      }
      return refusal(std::move(*handoff), DeliveryExitCode::invalidProfile);
    }
  }

  // Operation and target come from the receipt, while force comes from this call and not from the
  // earlier attempt.
  DeliveryRequest request;
  request.operation = receipt.operation;
  request.targetHint = receipt.targetHint.value_or(TargetHint{});
  request.force = force;
  return deliver(*artifact, profile, request);
}

RouterResult DestinationRouter::ack(std::string_view key, std::optional<std::string> reason) const {
  auto locked = lock_.withLock([&]() -> RouterResult { return ackLocked(key, reason); });
  if (!locked) return refusal(std::move(locked).error(), DeliveryExitCode::invalidProfile);
  return std::move(*locked);
}

// Expects the lock to be held, which lets ackUnattempted use it from inside its own locked
// section. Records that a person has confirmed a landing, without contacting the destination.
RouterResult DestinationRouter::ackLocked(std::string_view key,
                                          const std::optional<std::string>& reason) const {
  auto loaded = receipts_.journalForMutation();
  if (!loaded) return refusal(std::move(loaded).error(), DeliveryExitCode::invalidProfile);
  ReceiptJournal& log = *loaded;

  auto target = ackReceipt(key, log);
  if (!target) {
    // Only an unknown key exits as not found; an ambiguous artifact id or a ledger problem exits
    // as an invalid profile.
    const DeliveryExitCode code = target.error().errorClass == DeliveryErrorClass::notFound
                                      ? DeliveryExitCode::notFound
                                      : DeliveryExitCode::invalidProfile;
    return refusal(std::move(target).error(), code);
  }
  // May be null. The acknowledgement still goes through, because the release step ignores a null
  // connector.
  DestinationConnector* connector = connectorFor(target->connector);

  auto landed = log.deliveredReceipt(target->artifactId, target->profileId);
  if (!landed) return refusal(std::move(landed).error(), DeliveryExitCode::invalidProfile);
  // A chain that has already landed gets no second line. Its release is still offered, in case the
  // connector has not yet let go of it.
  if (*landed) {
    releaseLandedChains(connector, log);
    return dedupedBy(std::move(**landed));
  }

  auto slot = nextAttempt(target->artifactId, target->profileId, log);
  if (!slot) return refusal(std::move(slot).error(), DeliveryExitCode::invalidProfile);

  // Continues the chain as a new link: when the highest attempt is 2, the acknowledgement becomes
  // attempt 3 and points back to the last receipt. The failed lines before it stay in the ledger.
  DeliveryReceipt line = internal::chainLine(*target);
  line.attempt = slot->attempt;
  line.priorReceiptId = std::move(slot->priorReceiptId);
  return recordAck(std::move(line), reason, log, connector);
}

// The caller supplies the chain's identity, attempt number and prior receipt; this fills in the
// rest. The order matters: ledger first, then the in-memory reading, then the release, which
// consults that reading.
RouterResult DestinationRouter::recordAck(DeliveryReceipt line,
                                          const std::optional<std::string>& reason,
                                          ReceiptJournal& log,
                                          DestinationConnector* connector) const {
  const int64_t now = nowSeconds();
  line.receiptId = receiptIdFactory_();
  line.status = DeliveryStatus::delivered;
  // Both times are the moment of the acknowledgement, as no delivery ran.
  line.attemptedAt = now;
  line.completedAt = now;
  line.ack = true;
  if (reason) {
    const std::string_view trimmed = internal::trimWhitespace(*reason);
    // "  checked  " is stored as "checked", and a reason of nothing but whitespace is left out as
    // if none had been given.
    if (!trimmed.empty()) line.ackReason = std::string(trimmed);
  }

  if (auto appended = internal::journalLine(receipts_, line, "receipts: cannot record the ack");
      !appended) {
    return refusal(std::move(appended).error(), DeliveryExitCode::invalidProfile);
  }
  log.append(line);
  releaseLandedChains(connector, log);

  RouterResult result;
  result.ok = true;
  result.receipt = std::move(line);
  result.exitCode = DeliveryExitCode::ok;
  return result;
}

// Acknowledges an artifact that has no receipt at any profile, so there is no earlier line to take
// the destination from and the caller's profile supplies it.
RouterResult DestinationRouter::ackUnattempted(std::string_view artifactId,
                                               const DestinationProfile& profile,
                                               std::optional<std::string> reason) const {
  auto locked = lock_.withLock([&]() -> RouterResult {
    auto loaded = receipts_.journalForMutation();
    if (!loaded) return refusal(std::move(loaded).error(), DeliveryExitCode::invalidProfile);
    ReceiptJournal& log = *loaded;
    // Looked up under the lock, so the answer still holds when the line is written.
    auto attempted = log.newestPerProfile(artifactId);
    if (!attempted) return refusal(std::move(attempted).error(), DeliveryExitCode::invalidProfile);
    // Another process delivered it meanwhile: the ordinary rule decides.
    if (!attempted->empty()) return ackLocked(artifactId, reason);
    // With no receipts, the stored artifact is the only evidence that the id is real; without this
    // check a mistyped id would gain a delivered line.
    if (!artifacts_.exists(artifactId)) {
      return refusal(DeliveryError(DeliveryErrorClass::notFound,
                                   fmt::format("no receipt or artifact {}", artifactId), false),
                     DeliveryExitCode::notFound);
    }
    DestinationConnector* connector = connectorFor(profile.connector);
    DeliveryReceipt line;
    line.v = DeliveryReceipt::schemaVersion;
    line.artifactId = std::string(artifactId);
    line.profileId = profile.profileId;
    line.connector = profile.connector;
    if (connector != nullptr) line.connectorVersion = connector->version();
    line.operation = DeliveryOperation::create;
    // The first link of a new chain, so the number is fixed and no prior receipt is set.
    line.attempt = 1;
    return recordAck(std::move(line), reason, log, connector);
  });
  if (!locked) return refusal(std::move(locked).error(), DeliveryExitCode::invalidProfile);
  return std::move(*locked);
}

// Resolves a key that may be a receipt id or an artifact id. The receipt id is tried first because
// it names exactly one chain; an artifact id is accepted only when it leads to a single
// destination.
std::expected<DeliveryReceipt, DeliveryError> DestinationRouter::ackReceipt(
    std::string_view key, const ReceiptJournal& log) {
  auto exact = log.newest(key);
  if (!exact) return std::unexpected(std::move(exact).error());
  if (*exact) return std::move(**exact);
  // Newest receipt of the artifact at each of its profiles, in profile order.
  auto newestByProfile = log.newestPerProfile(key);
  if (!newestByProfile) return std::unexpected(std::move(newestByProfile).error());
  if (newestByProfile->empty()) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::notFound,
        fmt::format("no receipt or artifact {} — pass the receipt id from the failure notice or "
                    "the recording's artifact id (`klovi deliveries list --failed` shows both)",
                    key),
        false));
  }
  if (newestByProfile->size() == 1) return std::move(newestByProfile->front());
  // Collects the newest receipt id of each destination, such as "r4, r9", so the refusal itself
  // tells the caller which keys would work.
  std::string newest;
  for (const DeliveryReceipt& receipt : *newestByProfile) {
    if (!newest.empty()) newest += ", ";
    newest += receipt.receiptId;
  }
  return std::unexpected(DeliveryError(
      DeliveryErrorClass::config,
      fmt::format("artifact {} has deliveries to {} destinations; an attestation closes exactly "
                  "one, so ack the receipt id of the one you checked: {}",
                  key, newestByProfile->size(), newest),
      false));
}

// Combines the ledger with the ids of the stored artifacts. It takes no lock, so the two readings
// may straddle a delivery in progress. A ledger or artifact listing that cannot be read is an
// error here, not a shorter list.
std::expected<std::vector<OutboxEntry>, DeliveryError> DestinationRouter::outbox() const {
  auto log = receipts_.journalForMutation();
  if (!log) return std::unexpected(std::move(log).error());
  auto ids = artifacts_.listIds();
  if (!ids) return std::unexpected(std::move(ids).error());
  return log->outbox(*ids);
}

// Prefers the strict reading and falls back to the plain one, so a view of the journal can still
// be shown when operations that write would refuse. Results from here should not decide what gets
// written.
std::vector<DeliveryReceipt> DestinationRouter::allJournalLines() const {
  auto strict = receipts_.loadForMutation();
  if (strict) return std::move(*strict);
  return receipts_.load();
}

std::vector<DeliveryReceipt> DestinationRouter::allReceipts() const {
  return OutboxFold::terminal(allJournalLines());
}

// Only finds the receipt and checks that it belongs to the given profile and connector; what
// opening means is left to the connector. Nothing is written and no lock is taken.
std::expected<OpenAction, DeliveryError> DestinationRouter::openTarget(
    std::string_view receiptId, const DestinationProfile& profile) const {
  const std::optional<DeliveryReceipt> receipt = receipts_.receipt(receiptId);
  if (!receipt) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::notFound,
                                         fmt::format("no receipt {}", receiptId), false));
  }
  if (receipt->profileId != profile.profileId || receipt->connector != profile.connector) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::config,
        fmt::format("receipt {} belongs to profile {}", receiptId, receipt->profileId), false));
  }
  const DestinationConnector* connector = connectorFor(receipt->connector);
  if (connector == nullptr) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::config,
                      fmt::format("no connector for {}", rawValue(receipt->connector)), false));
  }
  return connector->openTarget(*receipt, profile);
}

// Reads the ledger and removes files under the same lock, so no delivery can start a new attempt
// for an artifact between the two steps. Without a readable ledger nothing is pruned, since there
// would be no proof of what has been delivered.
std::expected<std::vector<std::string>, DeliveryError> DestinationRouter::pruneDeliveredArtifacts(
    int64_t keep) const {
  return lock_.withLock([&]() -> std::expected<std::vector<std::string>, DeliveryError> {
    auto log = receipts_.journalForMutation();
    if (!log) return std::unexpected(std::move(log).error());
    const auto delivered = log->deliveredArtifactIds();
    return artifacts_.pruneDelivered(std::set<std::string>(delivered.begin(), delivered.end()),
                                     keep);
  });
}

}  // namespace klovi::delivery
