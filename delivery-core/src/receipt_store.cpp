#include "klovi/delivery/receipt_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "klovi/delivery/line_decoder.h"
#include "klovi/delivery/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"
#include "store_io.h"
#include "utf8_repair.h"

namespace klovi::delivery {

namespace {

// The ledger's bytes as read, and the file size that fstat reported (which
// may exceed the bytes when the file is over the read cap).
struct LedgerBytes {
  std::string bytes;
  uint64_t fileSize = 0;
};

// One line of the ledger: a view into LedgerBytes (or into a repaired copy
// for a line that was not valid UTF-8).
struct Line {
  std::string_view text;
  uint64_t offset = 0;
  bool terminated = false;  // ended by a line feed
};

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Calls `visit(Line)` for every non-blank line of `bytes` in order. Lines that
// are not valid UTF-8 are handed over repaired (each bad sequence as U+FFFD);
// `scratch` keeps the repaired text alive for the call.
template <typename Visit>
void forEachLine(std::string_view bytes, Visit&& visit) {
  // Fast path: a valid ledger is split without copying a byte. A line feed
  // never sits inside a multi-byte sequence, so repairing line by line gives
  // the same lines as repairing the whole text first.
  const bool valid = internal::isValidUtf8(bytes);
  std::string scratch;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = bytes.size();
    std::string_view text = bytes.substr(start, end - start);
    if (!valid && !internal::isValidUtf8(text)) {
      scratch = internal::repairUtf8(text);
      text = scratch;
    }
    if (!isBlank(text)) visit(Line{text, start, terminated});
    start = end + 1;
  }
}

// memchr runs vectorized; a byte-by-byte count does not at -O2.
size_t countLineFeeds(std::string_view bytes) {
  size_t count = 0;
  const char* at = bytes.data();
  const char* end = at + bytes.size();
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at));
    if (found == nullptr) break;
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

struct Decoded {
  std::vector<DeliveryReceipt> receipts;
  size_t newerCount = 0;
};

Decoded decodeTolerantly(std::string_view bytes, ReceiptStore::Reporter* reporter) {
  Decoded out;
  // One slot per line up front: receipts are not cheap to move, and a
  // growing vector would move every one of them several times.
  out.receipts.reserve(countLineFeeds(bytes) + 1);
  LineDecoder decoder;
  forEachLine(bytes, [&](const Line& line) {
    auto receipt = SchemaCodec::decode<DeliveryReceipt>(line.text, decoder);
    if (receipt) {
      out.receipts.push_back(std::move(*receipt));
      return;
    }
    if (receipt.error().kind() == SchemaError::Kind::unsupportedVersion) {
      ++out.newerCount;
      return;
    }
    // A last line without its line feed is an append still under way or cut
    // short by a crash, not damage: it is skipped without a report.
    if (reporter != nullptr && line.terminated) {
      reporter->corruption(line.offset, line.text.size(), receipt.error());
    }
  });
  return out;
}

}  // namespace

namespace {

std::expected<LedgerBytes, DeliveryError> readLedger(platform::FileSystem& fs,
                                                     const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return LedgerBytes{};
    return std::unexpected(internal::errnoError(fmt::format("receipts: cannot read {}", path),
                                                file.error().code()));
  }
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io, fmt::format("receipts: {} is not a regular file", path), true));
  }
  // One read of at most the cap; bytes appended after the fstat belong to
  // the next read.
  const uint64_t want = std::min<uint64_t>(status->size, ReceiptStore::readCap);
  auto bytes = (*file)->readAt(0, static_cast<size_t>(want));
  if (!bytes) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::io, fmt::format("receipts: cannot read {}", path), true));
  }
  return LedgerBytes{std::move(*bytes), status->size};
}

}  // namespace

std::expected<void, DeliveryError> ReceiptStore::append(const DeliveryReceipt& receipt) const {
  auto line = SchemaCodec::encodeLine(receipt);
  if (!line) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::other,
        fmt::format("receipts: cannot encode receipt {}: {}", receipt.receiptId,
                    line.error().description()),
        false));
  }
  return appendLine(*line);
}

std::expected<void, DeliveryError> ReceiptStore::appendLine(std::string_view record) const {
  if (record.find('\n') != std::string_view::npos) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::io,
                                         "receipts: a record must be a single line", true));
  }
  // A folder that cannot be made shows up as a failed open just below.
  (void)fs_->createDirectories(platform::parentPath(path_));

  auto file = fs_->open(path_, {.read = true,
                                .append = true,
                                .create = true,
                                .noFollow = true,
                                .nonBlocking = true,
                                .mode = 0600});
  if (!file) {
    return std::unexpected(internal::errnoError(fmt::format("receipts: cannot open {}", path_),
                                                file.error().code()));
  }
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io, fmt::format("receipts: {} is not a regular file", path_), true));
  }

  std::string data;
  data.reserve(record.size() + 2);
  if (status->size > 0) {
    // A ledger that does not end in a line feed holds a torn line from a
    // writer that died mid-append. Closing that line first keeps the new
    // record on a line of its own, never glued onto the torn bytes. When the
    // last byte cannot be read, the extra line feed is the safe guess: it
    // makes at worst a blank line, which readers skip.
    auto last = (*file)->readAt(status->size - 1, 1);
    if (!last || *last != "\n") data.push_back('\n');
  }
  data.append(record);
  data.push_back('\n');
  return internal::writeFully(**file, data, fmt::format("receipts: {}", path_));
}

std::expected<std::vector<DeliveryReceipt>, DeliveryError> ReceiptStore::loadForMutation(
    Reporter* reporter) const {
  auto ledger = KLOVI_TRY(readLedger(*fs_, path_));
  if (ledger.fileSize > readCap) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io,
        fmt::format("receipts: {} exceeds the {}-byte read cap", path_, readCap), false));
  }
  Decoded decoded = decodeTolerantly(ledger.bytes, reporter);
  if (decoded.newerCount > 0) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::conflict,
        fmt::format("receipts: {} record(s) written by a newer Klovi; refusing to act on a "
                    "partial view",
                    decoded.newerCount),
        false));
  }
  return std::move(decoded.receipts);
}

std::vector<DeliveryReceipt> ReceiptStore::load(Reporter* reporter) const {
  // Equivalent to a strict read that falls back to a tolerant one: both
  // decode the same bytes, and the tolerant result is what remains after
  // leaving out the newer records and everything past the cap.
  auto ledger = readLedger(*fs_, path_);
  if (!ledger) return {};
  return decodeTolerantly(ledger->bytes, reporter).receipts;
}

std::optional<DeliveryReceipt> ReceiptStore::receipt(std::string_view id) const {
  std::vector<DeliveryReceipt> receipts = load();
  for (auto it = receipts.rbegin(); it != receipts.rend(); ++it) {
    if (it->receiptId == id) return std::move(*it);
  }
  return std::nullopt;
}

std::vector<std::string> ReceiptStore::loadLines() const {
  auto ledger = readLedger(*fs_, path_);
  if (!ledger) return {};
  std::vector<std::string> lines;
  forEachLine(ledger->bytes, [&](const Line& line) { lines.emplace_back(line.text); });
  return lines;
}

}  // namespace klovi::delivery
