#include "klovi/library/receipts_fold_reader.h"

#include "batched_decoder.h"
#include "klovi/library/line_stream.h"
#include "klovi/platform/unicode.h"
#include "ledger_common.h"
#include "receipts_fold.h"

namespace klovi::library {

ReceiptsFoldReader::ReceiptsFoldReader(platform::FileSystem& fs, std::string stateDir)
    : fs_(fs), path_(std::move(stateDir) + "/delivery/receipts.jsonl") {}

DeliveryJoins ReceiptsFoldReader::load() const {
  auto file = fs_.open(path_, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return {};
  const auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > kReadCap) return {};
  // Shared with the table it becomes, whose rows view its texts.
  const auto folded = std::make_shared<internal::ReceiptsFold>();
  internal::ReceiptsFold& fold = *folded;
  // Folds each decoded line, then keeps the texts a part's lines point into.
  struct Take {
    internal::ReceiptsFold& fold;
    void operator()(internal::DecodedReceiptLine& line) const { fold.add(line); }
    void operator()(internal::ReceiptLineWork& work) const { fold.adoptTexts(work); }
  };
  internal::BatchedDecoder<internal::ReceiptLineWork, Take> lines(Take{fold});
  // The router writes a record and its line feed in one write, and cuts a
  // piece without one off before it appends again: that piece is a record
  // still being written, or one that never will be.
  const auto outcome = LineStream::read(
      **file, static_cast<std::int64_t>(kReadCap + 1), LineStream::Separator::bareLineFeed, 65536,
      [&](std::string_view line) { lines.add(line); }, LineStream::Tail::drop);
  // A partial view is never folded into joins.
  if (outcome.readFailed || outcome.bytesRead > kReadCap) return {};
  lines.finish();
  return internal::ReceiptsFold::table(folded);
}

DeliveryJoins ReceiptsFoldReader::fold(const std::vector<std::string>& lines) {
  const auto fold = std::make_shared<internal::ReceiptsFold>();
  for (const auto& line : lines) fold->add(platform::unicode::repairedUtf8(line));
  return internal::ReceiptsFold::table(fold);
}

}  // namespace klovi::library
