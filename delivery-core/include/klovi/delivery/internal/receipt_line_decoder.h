// ReceiptLineDecoder: reads receipts ledger lines straight into
// DeliveryReceipt values, for the receipt store's whole-ledger reads.
//
// It gives exactly what SchemaCodec::decode<DeliveryReceipt> gives for the
// same bytes (the same receipt, or a SchemaError with the same case and
// text), but walks each line's members once instead of looking every field
// up by name.
//
// Threading: not thread-safe; one decoder per reading thread.
#pragma once

#include <expected>
#include <string_view>

#include "klovi/delivery/delivery_receipt.h"
#include "klovi/delivery/line_decoder.h"
#include "klovi/delivery/schema_error.h"

namespace klovi::delivery::internal {

class ReceiptLineDecoder {
 public:
  ReceiptLineDecoder() = default;
  ReceiptLineDecoder(const ReceiptLineDecoder&) = delete;
  ReceiptLineDecoder& operator=(const ReceiptLineDecoder&) = delete;

  // Reads one receipt from `line` into `out`, which must be default-made
  // (members the line leaves out keep their defaults). Errors are those of
  // SchemaCodec::decode<DeliveryReceipt>; after one, `out` holds whatever was
  // read before it.
  [[nodiscard]] std::expected<void, SchemaError> decode(std::string_view line,
                                                        DeliveryReceipt& out);

 private:
  LineDecoder parser_;
};

}  // namespace klovi::delivery::internal
