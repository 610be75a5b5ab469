// What the ledger tests share: a reporter that records every corrupt span
// the store reports, and the ledger line of a receipt.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery::testing {

struct Report {
  uint64_t offset;
  size_t length;
  std::string detail;
  friend bool operator==(const Report&, const Report&) = default;
};

class RecordingReporter : public ReceiptStore::Reporter {
 public:
  void corruption(uint64_t offset, size_t length, const SchemaError& reason) override {
    reports.push_back({offset, length, reason.detail()});
  }
  std::vector<Report> reports;
};

// The receipt's ledger line without its line feed.
inline std::string encodedLine(const DeliveryReceipt& receipt) {
  auto line = SchemaCodec::encodeLine(receipt);
  EXPECT_TRUE(line.has_value());
  return line.value_or(std::string());
}

}  // namespace klovi::delivery::testing
