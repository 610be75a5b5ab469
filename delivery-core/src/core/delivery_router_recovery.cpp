// Recovery of interrupted attempts: an intent journalled but never closed (a
// crash, a killed process, a lost closing line) is closed from the journal's
// own proof or from the connector's probe of the destination, with a line of
// the same receipt id, or left open with the reason.
#include <fmt/format.h>

#include <set>
#include <utility>

#include "core/receipt_lines.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery {

namespace {

using RecoveryReport = DestinationRouter::RecoveryReport;

// Writes nothing to the ledger and leaves the report without a receipt, so the next recovery meets
// the same intent again. This differs from closing an intent as indeterminate, which does write a
// failed line.
RecoveryReport staysOpen(const DeliveryReceipt& intent, DeliveryError error) {
  RecoveryReport report;
  report.intent = intent;
  report.resolution = RecoveryResolution::indeterminate;
  report.error = std::move(error);
  return report;
}

// Why `profile` (the intent's profile now) cannot judge the intent: gone,
// of another connector, or re-pointed since the attempt was journalled.
std::optional<DeliveryError> profileRefusal(const DeliveryReceipt& intent,
                                            const std::optional<DestinationProfile>& profile) {
  // Must come first: the checks below dereference the profile.
  if (!profile) {
    return DeliveryError(
        DeliveryErrorClass::config,
        fmt::format("profile {} no longer exists; cannot reconcile", intent.profileId), false);
  }
  if (profile->connector != intent.connector) {
    return DeliveryError(
        DeliveryErrorClass::config,
        fmt::format("profile {} is now {}, but the attempt was made against {}; "
                    "cannot reconcile",
                    intent.profileId, rawValue(profile->connector), rawValue(intent.connector)),
        false);
  }
  // A mismatch needs a fingerprint on both sides. An intent journalled without one, or a profile
  // that yields none now, is not refused on this ground.
  if (intent.profileFingerprint) {
    const std::optional<std::string> current = ProfileFingerprint::fingerprint(*profile);
    if (current && *current != *intent.profileFingerprint) {
      return DeliveryError(DeliveryErrorClass::config,
                           fmt::format("profile {} was re-pointed after this attempt was "
                                       "journalled; cannot reconcile against the new "
                                       "destination",
                                       intent.profileId),
                           false);
    }
  }
  return std::nullopt;
}

// The request the connector's probe looks for the intent's landing with.
DeliveryRequest probeRequest(const DeliveryReceipt& intent) {
  // Only the operation and the target are restored from the intent; payload and force keep their
  // defaults.
  DeliveryRequest request;
  request.operation = intent.operation;
  request.targetHint = intent.targetHint.value_or(TargetHint{});
  // A create aimed at no particular note landed, if anywhere, where the
  // connector planned it when the intent was journalled.
  if (request.operation == DeliveryOperation::create && !request.targetHint.notePath &&
      intent.chosenPath && !intent.chosenPath->empty()) {
    // If the planned path was "Inbox/Call.md" and the request named no note, the probe looks at
    // "Inbox/Call.md". A note the request did name is left as it is, and an empty planned path
    // counts as none.
    request.targetHint.notePath = intent.chosenPath;
  }
  return request;
}

// A missing key and a value that is not text both give null, so callers need a single test.
const std::string* stringAt(const JSONValue::Object& object, const std::string& key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

// Whether another delivered line already claims the landing `placement`
// names. A probe that only shows "something is at this path" cannot tell
// this attempt's note from another chain's note at the same path, so unless
// the evidence identifies the artifact every chain's landings count.
bool landingClaimed(const DeliveryReceipt& intent, const DeliveryPlacement& placement,
                    const DestinationConnector& connector,
                    const std::vector<DeliveryReceipt>& landed) {
  const std::string claimKey = connector.claimKey();
  const std::string* probed = stringAt(placement.externalRef, claimKey);
  // Without a value under the claim key there is nothing to compare, so the landing counts as
  // unclaimed and the probe's word stands.
  if (probed == nullptr) return false;
  // Suppose two artifacts were both aimed at "Call.md" and the first has a delivered line for it.
  // With evidence that shows only the path, that line blocks the second. With evidence that
  // identifies the artifact, only lines of the same artifact and profile can block.
  const bool ownChainOnly = connector.probeEvidenceIdentifiesArtifact();
  for (const DeliveryReceipt& r : landed) {
    // A line with the intent's own receipt id describes this very attempt and must not count as a
    // rival claim.
    if (r.status != DeliveryStatus::delivered || r.receiptId == intent.receiptId) continue;
    if (ownChainOnly && (r.artifactId != intent.artifactId || r.profileId != intent.profileId)) {
      continue;
    }
    if (!r.externalRef) continue;
    const std::string* claimed = stringAt(*r.externalRef, claimKey);
    if (claimed != nullptr && *claimed == *probed) return true;
  }
  return false;
}

DeliveryOutcome failedWith(DeliveryErrorClass errorClass, std::string_view message,
                           bool retryable) {
  return DeliveryOutcome::failed(DeliveryError(errorClass, message, retryable));
}

}  // namespace

// Runs the whole pass under the delivery lock, so an attempt still in progress in a process
// holding that lock is not mistaken for an interrupted one. An error return means the lock or the
// ledger failed; trouble with a single intent appears in that intent's report instead.
std::expected<std::vector<RecoveryReport>, DeliveryError> DestinationRouter::recoverInterrupted(
    const ProfileLookup& profileFor) const {
  return lock_.withLock([&]() -> std::expected<std::vector<RecoveryReport>, DeliveryError> {
    auto loaded = receipts_.journalForMutation();
    if (!loaded) return std::unexpected(std::move(loaded).error());
    // One reading, kept current with every line written here, so a later
    // intent of the same chain sees what an earlier one was closed with.
    ReceiptJournal& working = *loaded;
    auto intents = working.openIntents();
    if (!intents) return std::unexpected(std::move(intents).error());

    std::vector<RecoveryReport> reports;
    for (const DeliveryReceipt& intent : *intents) {
      RecoveryReport report = reconcile(intent, working, profileFor);
      // A receipt is present only when a closing line reached the ledger, so the in-memory reading
      // never runs ahead of the stored one.
      if (report.receipt) working.append(*report.receipt);
      reports.push_back(std::move(report));
    }

    // Release waits until every intent has been handled, then runs once per connector type: three
    // notes landed through one connector cause one call. The connector's questions are then
    // answered from the finished reading.
    std::set<ConnectorType> landedTypes;
    for (const RecoveryReport& report : reports) {
      if (report.receipt && report.receipt->status == DeliveryStatus::delivered) {
        landedTypes.insert(report.receipt->connector);
      }
    }
    for (ConnectorType type : landedTypes) {
      if (DestinationConnector* connector = connectorFor(type)) {
        releaseLandedChains(connector, working);
      }
    }
    return reports;
  });
}

// Goes from the cheapest proof to the dearest: the journal itself, then the profile, connector and
// artifact a probe needs, and the destination last. An obstacle on the way leaves the intent open,
// since it says nothing about whether the note landed.
RecoveryReport DestinationRouter::reconcile(const DeliveryReceipt& intent,
                                            const ReceiptJournal& log,
                                            const ProfileLookup& profileFor) const {
  auto found = log.deliveredReceipt(intent.artifactId, intent.profileId, intent.attempt);
  if (!found) return staysOpen(intent, std::move(found).error());
  // The journal's own proof needs neither the profile nor the artifact, so an intent can be closed
  // here even after both are gone. The landing details are copied from the receipt that proves it.
  if (const std::optional<DeliveryReceipt>& landed = *found) {
    DeliveryPlacement placement;
    placement.externalRef = landed->externalRef.value_or(JSONValue::Object{});
    placement.fallback = landed->fallback;
    placement.degraded = landed->degraded;
    // Null for the profile, because no connector was consulted and the closing line should not
    // take on the version of the current one.
    return close(intent, DeliveryOutcome::delivered(std::move(placement)),
                 RecoveryResolution::probedDelivered, nullptr);
  }

  // An empty lookup function is handled like a profile that no longer exists, so the intent stays
  // open.
  const std::optional<DestinationProfile> profile =
      profileFor ? profileFor(intent.profileId) : std::nullopt;
  if (auto refused = profileRefusal(intent, profile)) return staysOpen(intent, std::move(*refused));
  DestinationConnector* connector = connectorFor(profile->connector);
  if (connector == nullptr) {
    return staysOpen(
        intent,
        DeliveryError(DeliveryErrorClass::config,
                      fmt::format("no connector for {}", rawValue(profile->connector)), false));
  }
  auto artifact = artifacts_.load(intent.artifactId);
  if (!artifact) {
    return staysOpen(intent, DeliveryError(DeliveryErrorClass::notFound,
                                           fmt::format("artifact {} is gone; cannot reconcile",
                                                       intent.artifactId),
                                           false));
  }
  // Asked before probing, because a process that cannot see the destination would find no note
  // there and could wrongly close the attempt as undelivered. The error is marked retryable, as
  // another process may be able to decide.
  if (!connector->probeIsAuthoritative()) {
    return staysOpen(
        intent,
        DeliveryError(DeliveryErrorClass::permission,
                      fmt::format("this process cannot reach {} to check whether the attempt "
                                  "landed; leaving it open for the Klovi app to reconcile",
                                  rawValue(profile->connector)),
                      true));
  }

  const DeliveryRequest request = probeRequest(intent);
  const DeliveryProbe probe = connector->probe(request, *artifact, *profile, makeContext());

  // Only an unavailable probe leaves the intent open. The other answers close it, and a delivered
  // one must first pass the claim check below.
  switch (probe.kind()) {
    case DeliveryProbe::Kind::unavailable:
      return staysOpen(intent, *probe.error());
    // Closed as a retryable failure. As the resolution is not indeterminate, retry accepts this
    // receipt without force.
    case DeliveryProbe::Kind::notDelivered:
      return close(
          intent,
          failedWith(DeliveryErrorClass::cancelled,
                     "interrupted before the destination was written; safe to retry", true),
          RecoveryResolution::probedNotDelivered, &*profile);
    // Closed as failed although the note may exist. The indeterminate mark on the line is what
    // makes retry demand force, guarding against a second copy.
    case DeliveryProbe::Kind::indeterminate:
      return close(intent,
                   failedWith(DeliveryErrorClass::conflict,
                              "interrupted with an unknown outcome; the note may or may not have "
                              "landed — check the target: `klovi delivery ack` if it landed, "
                              "re-deliver with --force if not",
                              false),
                   RecoveryResolution::indeterminate, &*profile);
    case DeliveryProbe::Kind::delivered:
      break;
  }
  // A placement is read only here, where the switch has let through nothing but the delivered
  // kind.
  const DeliveryPlacement& placement = *probe.placement();
  // Includes lines written earlier in this same pass. When two open intents point at one path and
  // the evidence shows only the path, the first is closed as delivered and the second finds that
  // landing claimed.
  auto landed = log.landed();
  if (!landed) return staysOpen(intent, std::move(landed).error());
  if (landingClaimed(intent, placement, *connector, *landed)) {
    return close(intent,
                 failedWith(DeliveryErrorClass::conflict,
                            "a landing at this path is already claimed by an earlier attempt; "
                            "cannot tell whether this one also wrote — check the note: `klovi "
                            "delivery ack` if it landed, re-deliver with --force if not",
                            false),
                 RecoveryResolution::indeterminate, &*profile);
  }
  return close(intent, DeliveryOutcome::delivered(placement), RecoveryResolution::probedDelivered,
               &*profile);
}

// Ends an intent by writing a second line under its receipt id. Attempt number, prior receipt and
// start time are carried over, so the chain keeps its numbering and recovery does not count as a
// new attempt.
RecoveryReport DestinationRouter::close(const DeliveryReceipt& intent,
                                        const DeliveryOutcome& outcome,
                                        RecoveryResolution resolution,
                                        const DestinationProfile* profile) const {
  DeliveryReceipt line = internal::chainLine(intent);
  line.receiptId = intent.receiptId;
  // A profile is passed when the current connector judged the destination, and the line then
  // records that connector's version.
  if (profile != nullptr) {
    if (const DestinationConnector* current = connectorFor(profile->connector)) {
      line.connectorVersion = current->version();
    }
  }
  line.attempt = intent.attempt;
  line.priorReceiptId = intent.priorReceiptId;
  line.attemptedAt = intent.attemptedAt;
  line.completedAt = nowSeconds();
  internal::settle(line, outcome);
  // Stored on the line, not just reported, because a later retry reads it to decide whether force
  // is needed.
  line.recovery = resolution;

  RecoveryReport report;
  report.intent = intent;
  report.resolution = resolution;
  auto appended = internal::journalLine(receipts_, line, "receipts: cannot finalize the attempt");
  if (!appended) {
    // The intent is still open: report it as undecided rather than with a
    // resolution the journal does not hold, so no caller takes it as settled.
    report.resolution = RecoveryResolution::indeterminate;
    report.error = std::move(appended).error();
    return report;
  }
  // Set only after the append succeeded; recoverInterrupted relies on this to know which lines to
  // add to its reading and which connectors to notify.
  report.receipt = std::move(line);
  return report;
}

}  // namespace klovi::delivery
