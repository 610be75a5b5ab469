// DeliveryRequest: what a caller asks a destination connector to do with a
// note artifact: the operation, where it aims and whether to insist.
//
// The JSON form is asymmetric on purpose: encoding writes exactly
// "operation", "target_hint" and "force", never the payload or the block
// digests, so neither reaches the receipts journal. See FORMAT.md.
//
// Threading: a plain value.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/target_hint.h"

namespace klovi::delivery {

struct DeliveryRequest {
  DeliveryOperation operation = DeliveryOperation::create;
  TargetHint targetHint;
  // The caller insists on delivering although earlier attempts exist.
  bool force = false;
  // The Markdown body of a targeted_update; every other operation takes its
  // body from the artifact, and the router refuses a payload with them.
  std::optional<std::string> payloadMarkdown;
  // Digests of blocks already in the target, keyed by block id. Never encoded.
  std::optional<std::map<std::string, std::string>> knownBlockDigests;

  friend bool operator==(const DeliveryRequest&, const DeliveryRequest&) = default;

  // Requires "operation" (a known raw value); takes "target_hint" (else an
  // empty hint), "force" (else false) and "payload_markdown" when present;
  // ignores other members. Digests are always absent afterwards.
  // Error: the DecodeFailure of the first member that does not read.
  [[nodiscard]] static std::expected<DeliveryRequest, DecodeFailure> decode(
      const ObjectReader& reader);
  // Sets exactly "operation", "target_hint" (possibly {}) and "force".
  void encode(ObjectWriter& writer) const;
};

}  // namespace klovi::delivery
