// DeliveryReceipt: one line of the receipts ledger: one journalled step
// ("intent", "delivered" or "failed") of one delivery attempt of one note
// artifact to one destination profile. Lines are never rewritten; the state
// of a delivery is a fold over them.
//
// A versioned record (entity "DeliveryReceipt", schema version 2) read and
// written only through SchemaCodec; the JSON form is in FORMAT.md. Reading
// keeps the "v" it found (a version-1 line stays version 1 in memory);
// "connector_version" and "attempt" read as 1 when missing or null; other
// optional members read as absent when missing or null; an unknown
// connector, operation, status, resolution or error class fails the read.
//
// Equality: all 23 fields equal (texts by Unicode canonical equivalence; an
// absent optional differs from a present empty one).
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/delivery_capability.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/target_hint.h"

namespace klovi::delivery {

enum class DeliveryOperation {
  create,           // "create"
  append,           // "append"
  anchoredReplace,  // "anchored_replace"
  targetedUpdate,   // "targeted_update"
};
inline constexpr std::array<DeliveryOperation, 4> kAllDeliveryOperations = {
    DeliveryOperation::create, DeliveryOperation::append, DeliveryOperation::anchoredReplace,
    DeliveryOperation::targetedUpdate};
std::string_view rawValue(DeliveryOperation operation);
std::optional<DeliveryOperation> parseDeliveryOperation(std::string_view text);
// The capability of the same name.
DeliveryCapability requiredCapability(DeliveryOperation operation);

enum class DeliveryStatus {
  delivered,  // "delivered"
  failed,     // "failed"
  intent,     // "intent"
};
inline constexpr std::array<DeliveryStatus, 3> kAllDeliveryStatuses = {
    DeliveryStatus::delivered, DeliveryStatus::failed, DeliveryStatus::intent};
std::string_view rawValue(DeliveryStatus status);
std::optional<DeliveryStatus> parseDeliveryStatus(std::string_view text);
// True for delivered and failed.
constexpr bool isTerminal(DeliveryStatus status) { return status != DeliveryStatus::intent; }

enum class RecoveryResolution {
  probedDelivered,     // "probed_delivered"
  probedNotDelivered,  // "probed_not_delivered"
  indeterminate,       // "indeterminate"
};
inline constexpr std::array<RecoveryResolution, 3> kAllRecoveryResolutions = {
    RecoveryResolution::probedDelivered, RecoveryResolution::probedNotDelivered,
    RecoveryResolution::indeterminate};
std::string_view rawValue(RecoveryResolution resolution);
std::optional<RecoveryResolution> parseRecoveryResolution(std::string_view text);

struct DeliveryReceipt {
  static constexpr std::string_view entityName = "DeliveryReceipt";
  static constexpr int64_t schemaVersion = 2;

  // Values of ackReason written by acknowledgement; the field is free text.
  struct AckReason {
    static constexpr std::string_view superseded = "superseded_by_later_landing";
    static constexpr std::string_view rerouted = "rerouted_to_new_destination";
  };

  int64_t v = schemaVersion;                                // "v"
  std::string receiptId;                                    // "receipt_id": one attempt
  std::string artifactId;                                   // "artifact_id"
  std::string profileId;                                    // "profile_id"
  ConnectorType connector = ConnectorType::markdownFolder;  // "connector"
  int64_t connectorVersion = 1;                             // "connector_version"
  DeliveryOperation operation = DeliveryOperation::create;  // "operation"
  DeliveryStatus status = DeliveryStatus::intent;           // "status"
  std::optional<JSONValue::Object> externalRef;             // "external_ref": where the note landed
  std::optional<TargetHint> targetHint;                     // "target_hint"
  std::optional<std::string> fallback;                      // "fallback"
  std::optional<std::string> degraded;                      // "degraded"
  int64_t attempt = 1;                                      // "attempt": counts the chain from 1
  std::optional<std::string> priorReceiptId;                // "prior_receipt_id"
  int64_t attemptedAt = 0;                                  // "attempted_at": whole seconds
  int64_t completedAt = 0;                                  // "completed_at": whole seconds
  std::optional<DeliveryError> error;                       // "error"
  std::optional<RecoveryResolution> recovery;               // "recovery"
  std::optional<bool> ack;                                  // "ack"
  std::optional<std::string> ackReason;                     // "ack_reason"
  std::optional<std::string> profileFingerprint;            // "profile_fingerprint"
  std::optional<std::string> chosenPath;                    // "chosen_path"
  std::optional<bool> reidentified;                         // "reidentified"

  bool isTerminal() const { return delivery::isTerminal(status); }
  // The "path" entry of externalRef when it is a JSON string; otherwise
  // (no externalRef, no "path", "path" of another type) nothing.
  std::optional<std::string> externalPath() const;

  [[nodiscard]] static std::expected<DeliveryReceipt, DecodeFailure> decode(
      const ObjectReader& reader);
  // The same reading into `out` (which should be default-made); after a
  // failure `out` holds the members read before it.
  [[nodiscard]] static std::expected<void, DecodeFailure> decodeInto(const ObjectReader& reader,
                                                                     DeliveryReceipt& out);
  void encode(ObjectWriter& writer) const;

  friend bool operator==(const DeliveryReceipt& a, const DeliveryReceipt& b);
};

}  // namespace klovi::delivery
