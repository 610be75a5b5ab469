// ReceiptLineDecoder: reads receipts ledger lines straight into
// DeliveryReceipt values, for the receipt store's whole-ledger reads.
//
// It gives exactly what SchemaCodec::decode<DeliveryReceipt> gives for the
// same bytes (the same receipt, or a SchemaError with the same case and
// text), but walks each line's members once instead of looking every field
// up by name.
//
// For folds it also reads a line's fold fields alone (foldFields), checking
// the rest of the record without building it.
//
// Threading: not thread-safe; one decoder per reading thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/schema_error.h"

namespace klovi::delivery::internal {

// The fields of one receipt that the ledger folds read. The texts are views
// into the decoder's parse: valid until its next call.
struct FoldFields {
  std::string_view receiptId;
  std::string_view artifactId;
  std::string_view profileId;
  DeliveryStatus status = DeliveryStatus::intent;
  int64_t attempt = 1;  // the receipt's default when the line leaves it out
  int64_t attemptedAt = 0;
};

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

  // True when decode() would succeed on `line`; `out` then holds the fold
  // fields of the receipt it would give. False means "not known": the line
  // may still be a readable receipt, and only decode() tells (and gives the
  // error). Allocates nothing once the parser's buffers have grown.
  bool foldFields(std::string_view line, FoldFields& out);

 private:
  LineDecoder parser_;
};

}  // namespace klovi::delivery::internal
