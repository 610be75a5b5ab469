// The two answers of the router that carry no new line: a refusal, and a
// chain that has already landed. Shared by delivery, retry and
// acknowledgement.
#pragma once

#include <utility>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_exit_code.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/router_result.h"

namespace klovi::delivery::internal {

// Not ok, with `error` and `exitCode`; no receipt.
inline RouterResult refusal(DeliveryError error, DeliveryExitCode exitCode) {
  RouterResult result;
  result.ok = false;
  result.error = std::move(error);
  result.exitCode = exitCode;
  return result;
}

// Ok and deduplicated: the chain already landed with `landed`.
inline RouterResult dedupedBy(DeliveryReceipt landed) {
  RouterResult result;
  result.ok = true;
  result.deduped = true;
  result.receipt = std::move(landed);
  result.exitCode = DeliveryExitCode::ok;
  return result;
}

}  // namespace klovi::delivery::internal
