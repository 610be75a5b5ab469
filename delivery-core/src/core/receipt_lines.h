// The steps every line that continues or closes a chain goes through, shared
// by delivery, acknowledgement and recovery: a line of the same chain, the
// end an outcome gives it, and its one-line append to the journal.
//
// Threading: free functions; as thread-safe as the store they are given.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_outcome.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"

namespace klovi::delivery::internal {

// A line of the chain `of` belongs to: the current schema version, and its
// artifact, profile, connector and connector version, operation and target
// hint. Every other field is left unset.
DeliveryReceipt chainLine(const DeliveryReceipt& of);

// Gives `line` the end `outcome` describes: delivered, with the placement's
// external reference, fallback, degraded and reidentified marks; or failed,
// with the error and `failureFallback` as its fallback.
void settle(DeliveryReceipt& line, const DeliveryOutcome& outcome,
            std::optional<std::string> failureFallback = std::nullopt);

// Encodes `line` and appends it to `receipts` as one line. Errors: the
// store's (appendLine); io `unencodable` when the line cannot be encoded,
// and nothing is written.
[[nodiscard]] std::expected<void, DeliveryError> journalLine(const ReceiptStore& receipts,
                                                             const DeliveryReceipt& line,
                                                             std::string_view unencodable);

}  // namespace klovi::delivery::internal
