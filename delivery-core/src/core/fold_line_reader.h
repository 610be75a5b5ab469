// Reads a receipts ledger's lines for a journal: each line's fold fields
// are read on several threads at once, and handed over on the calling
// thread in file order, exactly as a line-by-line reading would.
// Internal to the module.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/ledger_reading.h"
#include "core/receipt_line_decoder.h"
#include "klovi/delivery/core/delivery_error.h"

namespace klovi::delivery::internal {

// Told about every non-blank line, in file order, on the calling thread.
class FoldLineSink {
 public:
  virtual ~FoldLineSink() = default;
  // A line whose fold fields vouch for it (ReceiptLineDecoder::foldFields);
  // `fields` is valid during the call.
  virtual void vouched(const FoldFields& fields, uint64_t offset, size_t length) = 0;
  // Any other line, its text repaired as forEachLine repairs it.
  virtual void other(const Line& line) = 0;
};

// Reads `ledger` (named `path`) as forEachLine does. Fails as forEachLine
// fails; the sink may have heard of some lines by then.
[[nodiscard]] std::expected<void, DeliveryError> readFoldLines(const OpenLedger& ledger,
                                                               const std::string& path,
                                                               FoldLineSink& sink);

}  // namespace klovi::delivery::internal
