// Readable gtest output for router values.
#pragma once

#include <ostream>

#include "klovi/delivery/router_result.h"
#include "klovi/delivery/schema_codec.h"

namespace klovi::delivery {

inline void PrintTo(const DeliveryError& e, std::ostream* os) {
  *os << "{" << rawValue(e.errorClass) << ", \"" << e.message << "\", retryable " << e.retryable
      << "}";
}

inline void PrintTo(const DeliveryReceipt& r, std::ostream* os) {
  auto line = SchemaCodec::encodeLine(r);
  *os << (line ? *line : std::string("<unencodable receipt>"));
}

inline void PrintTo(const RouterResult& r, std::ostream* os) {
  *os << "{ok " << r.ok << ", deduped " << r.deduped << ", receipt ";
  if (r.receipt) {
    PrintTo(*r.receipt, os);
  } else {
    *os << "none";
  }
  *os << ", error ";
  if (r.error) {
    PrintTo(*r.error, os);
  } else {
    *os << "none";
  }
  *os << ", exit " << rawValue(r.exitCode) << ", persisted " << r.receiptPersisted << "}";
}

}  // namespace klovi::delivery
