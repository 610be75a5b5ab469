/*
 * Defines how a delivery receipt is stored, read back and compared, together with the names of its
 * operations, statuses and recovery outcomes. Reading pulls the fields from an object reader one
 * by one and stops at the first failure; writing puts them out under the same keys. A new field
 * therefore has to be added to `decodeInto`, `encode` and the equality operator alike, or it gets
 * lost on a round trip or ignored in comparisons. Enumerations travel as text through the name
 * tables, with a parser for each.
 */
#include "klovi/delivery/core/delivery_receipt.h"

#include "core/unicode_text.h"
#include "klovi/delivery/core/json.h"
#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// In this table and the two below, a name belongs to the enumerator at the same position. These
// names are written into receipts, so changing one makes receipts already stored under the old
// name unreadable.
constexpr internal::EnumNames<DeliveryOperation, 4> kOperationNames{{
    "create",
    "append",
    "anchored_replace",
    "targeted_update",
}};
constexpr internal::EnumNames<DeliveryStatus, 3> kStatusNames{{"delivered", "failed", "intent"}};
constexpr internal::EnumNames<RecoveryResolution, 3> kResolutionNames{{
    "probed_delivered",
    "probed_not_delivered",
    "indeterminate",
}};

using internal::optionalTextsEquivalent;
using platform::unicode::canonicallyEquivalent;

bool optionalObjectsEqual(const std::optional<JSONValue::Object>& a,
                          const std::optional<JSONValue::Object>& b) {
  // An absent object and an empty one are different: one side without a value never equals a side
  // that holds {}.
  if (a.has_value() != b.has_value()) return false;
  // Past the check above, both sides are present or both are absent, so testing `a` alone is
  // enough before dereferencing both.
  return !a || JSONValue::object(*a) == JSONValue::object(*b);
}

}  // namespace

std::string_view rawValue(DeliveryOperation operation) { return kOperationNames.name(operation); }
std::optional<DeliveryOperation> parseDeliveryOperation(std::string_view text) {
  return kOperationNames.parse(text);
}

// Names the capability a connector must have before it can carry out the operation.
// `ProfilePlacementPolicy::supported` relies on it to check a substitute placement.
DeliveryCapability requiredCapability(DeliveryOperation operation) {
  switch (operation) {
    case DeliveryOperation::create:
      return DeliveryCapability::create;
    case DeliveryOperation::append:
      return DeliveryCapability::append;
    case DeliveryOperation::anchoredReplace:
      return DeliveryCapability::anchoredReplace;
    case DeliveryOperation::targetedUpdate:
      return DeliveryCapability::targetedUpdate;
  }
  // Reached only by a value outside the four cases above, such as one made by a cast. With no
  // default label in the switch, compilers can warn when a new operation is not handled.
  return DeliveryCapability::create;
}

std::string_view rawValue(DeliveryStatus status) { return kStatusNames.name(status); }
std::optional<DeliveryStatus> parseDeliveryStatus(std::string_view text) {
  return kStatusNames.parse(text);
}

std::string_view rawValue(RecoveryResolution resolution) {
  return kResolutionNames.name(resolution);
}
std::optional<RecoveryResolution> parseRecoveryResolution(std::string_view text) {
  return kResolutionNames.parse(text);
}

// Gives the path only when the external reference exists, has a "path" entry and holds a string
// there. The three other outcomes all come back as none, so a caller cannot tell a missing path
// from one of another type.
std::optional<std::string> DeliveryReceipt::externalPath() const {
  if (!externalRef) return std::nullopt;
  auto entry = externalRef->find("path");
  if (entry == externalRef->end()) return std::nullopt;
  const std::string* path = entry->second.stringValue();
  if (path == nullptr) return std::nullopt;
  return *path;
}

std::expected<DeliveryReceipt, DecodeFailure> DeliveryReceipt::decode(const ObjectReader& reader) {
  DeliveryReceipt receipt;
  // A failure returns from here, and the partly filled local receipt is discarded with it.
  KLOVI_TRY(decodeInto(reader, receipt));
  return receipt;
}

// Writes straight into `receipt` while reading, so after a failure the fields before the bad one
// are already changed. A caller that passes its own object must not use it then.
std::expected<void, DecodeFailure> DeliveryReceipt::decodeInto(const ObjectReader& reader,
                                                               DeliveryReceipt& receipt) {
  receipt.v = KLOVI_TRY(reader.int64("v"));
  receipt.receiptId = KLOVI_TRY(reader.string("receipt_id"));
  receipt.artifactId = KLOVI_TRY(reader.string("artifact_id"));
  receipt.profileId = KLOVI_TRY(reader.string("profile_id"));
  receipt.connector = KLOVI_TRY(reader.enumeration("connector", &parseConnectorType));
  // The version is optional on reading, and a record without one counts as version 1. `encode`
  // always writes the field, so such a record gains it when it is stored again.
  receipt.connectorVersion = KLOVI_TRY(reader.optionalInt64("connector_version")).value_or(1);
  receipt.operation = KLOVI_TRY(reader.enumeration("operation", &parseDeliveryOperation));
  receipt.status = KLOVI_TRY(reader.enumeration("status", &parseDeliveryStatus));
  receipt.externalRef = KLOVI_TRY(reader.optionalValueMap("external_ref"));
  receipt.targetHint = KLOVI_TRY(reader.optionalRecord<TargetHint>("target_hint"));
  receipt.fallback = KLOVI_TRY(reader.optionalString("fallback"));
  receipt.degraded = KLOVI_TRY(reader.optionalString("degraded"));
  // Treated like the connector version: a missing attempt number means the first attempt.
  receipt.attempt = KLOVI_TRY(reader.optionalInt64("attempt")).value_or(1);
  receipt.priorReceiptId = KLOVI_TRY(reader.optionalString("prior_receipt_id"));
  receipt.attemptedAt = KLOVI_TRY(reader.int64("attempted_at"));
  receipt.completedAt = KLOVI_TRY(reader.int64("completed_at"));
  receipt.error = KLOVI_TRY(reader.optionalRecord<DeliveryError>("error"));
  // Stays empty when the record has no recovery outcome, which is distinct from the stored outcome
  // "indeterminate".
  receipt.recovery = KLOVI_TRY(reader.optionalEnumeration("recovery", &parseRecoveryResolution));
  receipt.ack = KLOVI_TRY(reader.optionalBool("ack"));
  receipt.ackReason = KLOVI_TRY(reader.optionalString("ack_reason"));
  receipt.profileFingerprint = KLOVI_TRY(reader.optionalString("profile_fingerprint"));
  receipt.chosenPath = KLOVI_TRY(reader.optionalString("chosen_path"));
  receipt.reidentified = KLOVI_TRY(reader.optionalBool("reidentified"));
  return {};
}

// The keys must match those in `decodeInto` letter for letter. Required fields and the two with a
// default of 1 are written unconditionally.
void DeliveryReceipt::encode(ObjectWriter& writer) const {
  writer.setInt("v", v);
  writer.setString("receipt_id", receiptId);
  writer.setString("artifact_id", artifactId);
  writer.setString("profile_id", profileId);
  writer.setString("connector", std::string(rawValue(connector)));
  writer.setInt("connector_version", connectorVersion);
  writer.setString("operation", std::string(rawValue(operation)));
  writer.setString("status", std::string(rawValue(status)));
  // Without a reference the key is left out altogether; an empty object is still written, which
  // keeps the two apart on reading.
  if (externalRef) writer.setObject("external_ref", *externalRef);
  writer.setOptionalRecord("target_hint", targetHint);
  writer.setOptionalString("fallback", fallback);
  writer.setOptionalString("degraded", degraded);
  writer.setInt("attempt", attempt);
  writer.setOptionalString("prior_receipt_id", priorReceiptId);
  writer.setInt("attempted_at", attemptedAt);
  writer.setInt("completed_at", completedAt);
  writer.setOptionalRecord("error", error);
  if (recovery) writer.setString("recovery", std::string(rawValue(*recovery)));
  writer.setOptionalBool("ack", ack);
  writer.setOptionalString("ack_reason", ackReason);
  writer.setOptionalString("profile_fingerprint", profileFingerprint);
  writer.setOptionalString("chosen_path", chosenPath);
  writer.setOptionalBool("reidentified", reidentified);
}

// Compares every field that is stored. Texts, ids included, match under canonical Unicode
// equivalence rather than byte for byte, so two equal receipts may still encode to different
// bytes. Optional flags compare as optionals: an `ack` that is absent does not equal one that is
// false.
bool operator==(const DeliveryReceipt& a, const DeliveryReceipt& b) {
  return a.v == b.v && canonicallyEquivalent(a.receiptId, b.receiptId) &&
         canonicallyEquivalent(a.artifactId, b.artifactId) &&
         canonicallyEquivalent(a.profileId, b.profileId) && a.connector == b.connector &&
         a.connectorVersion == b.connectorVersion && a.operation == b.operation &&
         a.status == b.status && optionalObjectsEqual(a.externalRef, b.externalRef) &&
         a.targetHint == b.targetHint && optionalTextsEquivalent(a.fallback, b.fallback) &&
         optionalTextsEquivalent(a.degraded, b.degraded) && a.attempt == b.attempt &&
         optionalTextsEquivalent(a.priorReceiptId, b.priorReceiptId) &&
         a.attemptedAt == b.attemptedAt && a.completedAt == b.completedAt && a.error == b.error &&
         a.recovery == b.recovery && a.ack == b.ack &&
         optionalTextsEquivalent(a.ackReason, b.ackReason) &&
         optionalTextsEquivalent(a.profileFingerprint, b.profileFingerprint) &&
         optionalTextsEquivalent(a.chosenPath, b.chosenPath) && a.reidentified == b.reidentified;
}

}  // namespace klovi::delivery
