// Readable gtest output for router values.
#pragma once

#include <optional>
#include <ostream>

#include "klovi/delivery/core/router_result.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery {

inline void PrintTo(const DeliveryError& e, std::ostream* os) {
  *os << "{" << rawValue(e.errorClass) << ", \"" << e.message << "\", retryable " << e.retryable
      << "}";
}

inline void PrintTo(const DeliveryReceipt& r, std::ostream* os) {
  auto line = SchemaCodec::encodeLine(r);
  *os << (line ? *line : std::string("<unencodable receipt>"));
}

// ", receipt <line or none>, error <error or none>": the part every router
// value with a receipt and an error prints alike.
inline void printReceiptAndError(const std::optional<DeliveryReceipt>& receipt,
                                 const std::optional<DeliveryError>& error, std::ostream* os) {
  *os << ", receipt ";
  if (receipt) {
    PrintTo(*receipt, os);
  } else {
    *os << "none";
  }
  *os << ", error ";
  if (error) {
    PrintTo(*error, os);
  } else {
    *os << "none";
  }
}

inline void PrintTo(const RouterResult& r, std::ostream* os) {
  *os << "{ok " << r.ok << ", deduped " << r.deduped;
  printReceiptAndError(r.receipt, r.error, os);
  *os << ", exit " << rawValue(r.exitCode) << ", persisted " << r.receiptPersisted << "}";
}

}  // namespace klovi::delivery
