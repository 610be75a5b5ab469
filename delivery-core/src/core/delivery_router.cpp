/*
 * Carries one artifact to one destination and records the attempt in the receipts ledger. A
 * delivery is checked, its artifact saved, and the rest runs under a lock: look for an earlier
 * landing, journal an intent, call the connector, then journal a closing line with the same
 * receipt id. That order lets recovery find an attempt that was cut short. The ledger reading
 * taken under the lock is kept current in memory, so the connector can be told which chains have
 * landed.
 */
#include "klovi/delivery/core/delivery_router.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/receipt_lines.h"
#include "core/router_answers.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {

namespace {

constexpr int64_t kReceiptVersion = DeliveryReceipt::schemaVersion;

using internal::refusal;

// The lock file sits beside the ledger, so routers that use the same ledger path also meet at the
// same lock. For "/data/receipts" it is "/data/.delivery.lock".
DeliveryLock defaultLock(const ReceiptStore& receipts, platform::FileSystem& fs) {
  return DeliveryLock(platform::joinPath(platform::parentPath(receipts.path()), ".delivery.lock"),
                      fs);
}

// The fields every line of one attempt shares.
DeliveryReceipt attemptLine(const NoteArtifact& artifact, const DestinationProfile& profile,
                            const DeliveryRequest& request, const DestinationConnector& connector,
                            std::string receiptId, int64_t attempt,
                            std::optional<std::string> priorReceiptId, int64_t attemptedAt) {
  // The intent and the closing line are both built here, so they agree on artifact, profile,
  // attempt number and start time. Status and outcome are left to the caller.
  DeliveryReceipt line;
  line.v = kReceiptVersion;
  line.receiptId = std::move(receiptId);
  line.artifactId = artifact.artifactId;
  line.profileId = profile.profileId;
  line.connector = profile.connector;
  line.connectorVersion = connector.version();
  line.operation = request.operation;
  line.targetHint = request.targetHint;
  line.attempt = attempt;
  line.priorReceiptId = std::move(priorReceiptId);
  line.attemptedAt = attemptedAt;
  // A starting value: the closing line of a real delivery replaces it with the time the connector
  // returned.
  line.completedAt = attemptedAt;
  return line;
}

}  // namespace

// The default lock is derived from the member receipts_, because the parameter has been moved from
// by then; receipts_ must therefore stay declared before lock_ in the class. The fallback
// factories hold the random source by reference, so it has to outlive the router.
DestinationRouter::DestinationRouter(ArtifactStore artifacts, ReceiptStore receipts,
                                     std::vector<std::shared_ptr<DestinationConnector>> connectors,
                                     const platform::Services& services, Options options)
    : artifacts_(std::move(artifacts)),
      receipts_(std::move(receipts)),
      clock_(services.clock),
      receiptIdFactory_(options.receiptIdFactory
                            ? std::move(options.receiptIdFactory)
                            : [&random = services.random] { return random.uuid(); }),
      timeZone_(std::move(options.timeZone)),
      tokenFactory_(options.tokenFactory
                        ? std::move(options.tokenFactory)
                        : [&random = services.random] { return DeliveryContext::token(random); }),
      lock_(options.lock ? std::move(*options.lock) : defaultLock(receipts_, services.fs)) {
  for (auto& connector : connectors) {
    // Null entries are dropped, so a registered connector can be used without a null check. When
    // two connectors share a type, the later one in the vector replaces the earlier.
    if (connector == nullptr) continue;
    const ConnectorType type = connector->connectorType();
    connectors_.insert_or_assign(type, std::move(connector));
  }
}

std::optional<CapabilitySet> DestinationRouter::capabilities(
    const DestinationProfile& profile) const {
  const DestinationConnector* connector = connectorFor(profile.connector);
  if (connector == nullptr) return std::nullopt;
  return connector->capabilities();
}

// Checks that need neither the ledger nor the lock come first, and a refusal from them leaves no
// receipt. Only deliverLocked writes lines.
RouterResult DestinationRouter::deliver(const NoteArtifact& artifact,
                                        const DestinationProfile& profile,
                                        const DeliveryRequest& request) const {
  DestinationConnector* connector = connectorFor(profile.connector);
  if (connector == nullptr) {
    return refusal(
        DeliveryError(DeliveryErrorClass::config,
                      fmt::format("no connector for {}", rawValue(profile.connector)), false),
        DeliveryExitCode::invalidProfile);
  }

  const ProfileValidation validation = connector->validate(profile);
  if (const DeliveryError* invalid = validation.error()) {
    return refusal(*invalid, DeliveryExitCode::invalidProfile);
  }

  if (request.payloadMarkdown && request.operation != DeliveryOperation::targetedUpdate) {
    return refusal(
        DeliveryError(DeliveryErrorClass::config,
                      fmt::format("a payload applies only to targeted_update; {} takes its body "
                                  "from the artifact",
                                  rawValue(request.operation)),
                      false),
        DeliveryExitCode::invalidProfile);
  }

  // Saved before the lock so that a request that can never succeed is
  // refused without waiting behind other deliveries.
  if (auto saved = artifacts_.save(artifact); !saved) return persistError(saved.error());

  // Two results are nested here: the outer one fails when the lock itself could not be obtained,
  // the inner one is the delivery's own answer.
  auto locked = lock_.withLock(
      [&]() -> RouterResult { return deliverLocked(artifact, profile, request, *connector); });
  if (!locked) return refusal(std::move(locked).error(), DeliveryExitCode::invalidProfile);
  return std::move(*locked);
}

// Must be called with the lock held: the duplicate check, the attempt number and the journalled
// lines all depend on no other delivery changing the ledger in between.
RouterResult DestinationRouter::deliverLocked(const NoteArtifact& artifact,
                                              const DestinationProfile& profile,
                                              const DeliveryRequest& request,
                                              DestinationConnector& connector) const {
  // Saved again under the lock: a prune that ran between the first save and
  // the lock may have removed the file. Equal content is accepted.
  if (auto saved = artifacts_.save(artifact); !saved) return persistError(saved.error());

  auto loaded = receipts_.journalForMutation();
  if (!loaded) return refusal(std::move(loaded).error(), DeliveryExitCode::invalidProfile);
  ReceiptJournal& log = *loaded;

  // Done before the checks below, so that chains landed earlier are released even when this
  // request ends as a duplicate or a refusal.
  releaseLandedChains(&connector, log);

  // Force skips both checks. Without it a landed receipt is looked for first, so an artifact that
  // has landed is answered as a duplicate even if an intent is also open.
  if (!request.force) {
    auto landed = log.deliveredReceipt(artifact.artifactId, profile.profileId);
    if (!landed) return refusal(std::move(landed).error(), DeliveryExitCode::invalidProfile);
    if (*landed) return internal::dedupedBy(std::move(**landed));
    if (log.hasOpenIntent(artifact.artifactId, profile.profileId)) {
      return refusal(
          DeliveryError(DeliveryErrorClass::conflict,
                        fmt::format("artifact {} has an unfinalized attempt for this "
                                    "destination; run `klovi delivery recover` to reconcile "
                                    "it first (or re-deliver with --force after checking the "
                                    "target)",
                                    artifact.artifactId),
                        false),
          DeliveryExitCode::invalidProfile);
    }
  }

  auto slot = nextAttempt(artifact.artifactId, profile.profileId, log);
  if (!slot) return refusal(std::move(slot).error(), DeliveryExitCode::invalidProfile);
  const int64_t attempt = slot->attempt;
  const std::optional<std::string>& priorReceiptId = slot->priorReceiptId;
  const int64_t attemptedAt = nowSeconds();

  // An operation the connector lacks is still recorded, as a single failed line that uses up an
  // attempt number. No intent precedes it, because the destination is not going to be touched.
  const DeliveryCapability needed = requiredCapability(request.operation);
  if (!connector.capabilities().contains(needed)) {
    DeliveryError unsupported(DeliveryErrorClass::unsupportedOperation,
                              fmt::format("{} does not support {}", rawValue(profile.connector),
                                          rawValue(request.operation)),
                              false);
    DeliveryReceipt line = attemptLine(artifact, profile, request, connector, receiptIdFactory_(),
                                       attempt, priorReceiptId, attemptedAt);
    internal::settle(line, DeliveryOutcome::failed(unsupported),
                     connector.failureFallback(unsupported));
    return finish(line);
  }

  // One id serves both the intent and the closing line; a new id for the second would leave the
  // intent open.
  const std::string receiptId = receiptIdFactory_();
  // The same context goes to the path planning and to the delivery, so both work from one clock
  // reading and a planned path that depends on the time does not drift between them.
  const DeliveryContext context = makeContext();
  DeliveryReceipt intent = attemptLine(artifact, profile, request, connector, receiptId, attempt,
                                       priorReceiptId, attemptedAt);
  intent.status = DeliveryStatus::intent;
  // Recovery compares this with the profile's fingerprint at that time and will not judge the
  // intent if the two differ.
  intent.profileFingerprint = ProfileFingerprint::fingerprint(profile);
  if (request.operation == DeliveryOperation::create) {
    // Kept for recovery, which looks here for a created note when the request named none.
    intent.chosenPath = connector.plannedCreatePath(request, artifact, profile, context);
  }
  // The intent has to be in the ledger before the connector runs. If the process dies after this
  // point, the open intent is the trace that something may have been written; if journalling
  // fails, the delivery stops with the destination untouched.
  if (auto journalled =
          internal::journalLine(receipts_, intent, "receipts: cannot journal the attempt");
      !journalled) {
    return refusal(std::move(journalled).error(), DeliveryExitCode::invalidProfile);
  }

  const DeliveryOutcome outcome = connector.deliver(request, artifact, profile, context);
  const int64_t completedAt = nowSeconds();

  // Keeps the intent's receipt id, attempt number and start time; only the completion time and the
  // outcome are new.
  DeliveryReceipt closing = attemptLine(artifact, profile, request, connector, receiptId, attempt,
                                        priorReceiptId, attemptedAt);
  closing.completedAt = completedAt;
  internal::settle(closing, outcome,
                   outcome.error() ? connector.failureFallback(*outcome.error()) : std::nullopt);

  RouterResult result = finish(closing);
  // Chains are released only once the landing is in the ledger. If the closing line could not be
  // written, the intent stays open for recovery and the connector is told nothing.
  if (result.ok && closing.status == DeliveryStatus::delivered) {
    // The in-memory reading must learn of the landing first, since the release below asks it
    // whether the newest attempt landed.
    log.append(closing);
    releaseLandedChains(&connector, log);
  }
  return result;
}

// Writes the line, then turns its status into the caller's answer, so success is reported only for
// a line that was stored.
RouterResult DestinationRouter::finish(const DeliveryReceipt& line) const {
  RouterResult result;
  result.receipt = line;
  auto appended = internal::journalLine(receipts_, line, "receipts: append failed");
  // The receipt stays in the answer with receiptPersisted false, because the connector may already
  // have written the note and the caller can still see what was attempted.
  if (!appended) {
    result.ok = false;
    result.error = std::move(appended).error();
    result.exitCode = DeliveryExitCode::deliveryFailed;
    result.receiptPersisted = false;
    return result;
  }
  switch (line.status) {
    case DeliveryStatus::delivered:
      result.ok = true;
      result.exitCode = DeliveryExitCode::ok;
      break;
    case DeliveryStatus::failed:
      result.ok = false;
      // A failed line without an error of its own still yields one, so a failure answer carries a
      // reason.
      result.error = line.error
                         ? *line.error
                         : DeliveryError(DeliveryErrorClass::other, "delivery failed", false);
      result.exitCode = DeliveryExitCode::deliveryFailed;
      break;
    case DeliveryStatus::intent:
      result.ok = false;
      result.error = DeliveryError(DeliveryErrorClass::other,
                                   "internal: journalled intent finalized as an outcome", false);
      result.exitCode = DeliveryExitCode::deliveryFailed;
      break;
  }
  return result;
}

void DestinationRouter::releaseLandedChains(DestinationConnector* connector,
                                            const ReceiptJournal& log) const {
  // Callers may pass the result of connectorFor unchecked; a type with no connector has nothing to
  // release.
  if (connector == nullptr) return;
  // The journal folds its rows on the connector's first question only:
  // most connectors never ask, and the journal may be long.
  connector->releaseLandedChains(clock_.now(),
                                 [&](std::string_view artifactId, std::string_view profileId) {
                                   return log.newestAttemptLanded(artifactId, profileId);
                                 });
}

// The pointer is borrowed: the map keeps ownership, and null means no connector is registered for
// the type.
DestinationConnector* DestinationRouter::connectorFor(ConnectorType type) const {
  const auto it = connectors_.find(type);
  return it == connectors_.end() ? nullptr : it->second.get();
}

DeliveryContext DestinationRouter::makeContext() const {
  return DeliveryContext{clock_.now(), timeZone_, tokenFactory_};
}

int64_t DestinationRouter::nowSeconds() const { return platform::unixSeconds(clock_.now()); }

// Numbers the next link of a chain and ties it to the previous one: if the highest attempt is 3
// and the last receipt is "r3", the slot is attempt 4 with prior receipt "r3". The caller must
// hold the lock until its line is written, or two attempts could share a number.
std::expected<DestinationRouter::AttemptSlot, DeliveryError> DestinationRouter::nextAttempt(
    std::string_view artifactId, std::string_view profileId, const ReceiptJournal& log) {
  ReceiptJournal::ChainAttempts chain = log.chainAttempts(artifactId, profileId);
  AttemptSlot slot;
  slot.priorReceiptId = std::move(chain.lastReceiptId);
  const int64_t base = chain.highestAttempt;
  // Tested before adding, because one more than the largest int64_t is signed overflow, which is
  // undefined behaviour.
  if (base == std::numeric_limits<int64_t>::max()) {
    return std::unexpected(attemptCounterExhausted(std::string(artifactId)));
  }
  slot.attempt = base + 1;
  return slot;
}

DeliveryError DestinationRouter::attemptCounterExhausted(const std::string& artifactId) {
  return DeliveryError(DeliveryErrorClass::conflict,
                       fmt::format("the attempt counter for artifact {} is exhausted — no real "
                                   "chain reaches this value, so the receipts ledger is corrupt; "
                                   "nothing was written",
                                   artifactId),
                       false);
}

// Turns a failed save into a refusal. A delivery error passes through unchanged, and a malformed
// id is a usage error that a retry cannot cure. The remaining cases are reported as retryable
// input/output errors and differ only in exit code.
RouterResult DestinationRouter::persistError(const ArtifactStoreError& error) {
  if (const auto* delivery = std::get_if<DeliveryError>(&error)) {
    return refusal(*delivery, DeliveryExitCode::invalidProfile);
  }
  if (const auto* schema = std::get_if<SchemaError>(&error)) {
    if (schema->kind() == SchemaError::Kind::malformed) {
      return refusal(DeliveryError(DeliveryErrorClass::config,
                                   "invalid artifact id: " + schema->detail(), false),
                     DeliveryExitCode::usage);
    }
    return refusal(DeliveryError(DeliveryErrorClass::io, "cannot persist artifact", true),
                   DeliveryExitCode::usage);
  }
  return refusal(DeliveryError(DeliveryErrorClass::io, "cannot persist artifact", true),
                 DeliveryExitCode::invalidProfile);
}

}  // namespace klovi::delivery
