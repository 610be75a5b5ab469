/*
 * Builds the follow-up lines of a receipt chain and puts them in the journal. The line is the only
 * state: it is started from an earlier receipt, given its end by an outcome, and then encoded and
 * appended.
 */
#include "core/receipt_lines.h"

#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery::internal {

DeliveryReceipt chainLine(const DeliveryReceipt& of) {
  DeliveryReceipt line;
  line.v = DeliveryReceipt::schemaVersion;
  line.artifactId = of.artifactId;
  line.profileId = of.profileId;
  line.connector = of.connector;
  line.connectorVersion = of.connectorVersion;
  line.operation = of.operation;
  line.targetHint = of.targetHint;
  return line;
}

void settle(DeliveryReceipt& line, const DeliveryOutcome& outcome,
            std::optional<std::string> failureFallback) {
  if (const DeliveryPlacement* placement = outcome.placement()) {
    // The error field is not cleared on this path, so the line should come in without one, as
    // chainLine leaves it.
    line.status = DeliveryStatus::delivered;
    line.externalRef = placement->externalRef;
    line.fallback = placement->fallback;
    line.degraded = placement->degraded;
    line.reidentified = placement->reidentified;
    return;
  }
  line.status = DeliveryStatus::failed;
  line.fallback = std::move(failureFallback);
  // Relies on an outcome without a placement holding an error, since the pointer is dereferenced
  // unchecked.
  line.error = *outcome.error();
}

std::expected<void, DeliveryError> journalLine(const ReceiptStore& receipts,
                                               const DeliveryReceipt& line,
                                               std::string_view unencodable) {
  auto encoded = SchemaCodec::encodeLine(line);
  // The encoder's own reason is dropped in favour of the caller's text.
  if (!encoded) return std::unexpected(DeliveryError(DeliveryErrorClass::io, unencodable));
  return receipts.appendLine(*encoded);
}

}  // namespace klovi::delivery::internal
