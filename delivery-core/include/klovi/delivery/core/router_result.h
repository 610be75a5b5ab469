// RouterResult: what every router operation that delivers or acknowledges
// returns, failure included: whether the note is at its destination, the
// receipt produced or found, the error, and the exit status a command-line
// caller uses.
//
// Threading: a plain value.
#pragma once

#include <optional>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_exit_code.h"
#include "klovi/delivery/core/delivery_receipt.h"

namespace klovi::delivery {

struct RouterResult {
  // The note is (now or already) at the destination.
  bool ok = false;
  // An existing delivered receipt answered; nothing new was written.
  bool deduped = false;
  // The receipt produced or found (for an unappended closing line: that line).
  std::optional<DeliveryReceipt> receipt;
  // Why the operation failed or was refused.
  std::optional<DeliveryError> error;
  DeliveryExitCode exitCode = DeliveryExitCode::ok;
  // False only when the closing receipt of an attempt was not appended.
  bool receiptPersisted = true;

  friend bool operator==(const RouterResult&, const RouterResult&) = default;
};

}  // namespace klovi::delivery
