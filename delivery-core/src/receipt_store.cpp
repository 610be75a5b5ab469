#include "klovi/delivery/receipt_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "klovi/delivery/internal/receipt_line_decoder.h"
#include "klovi/delivery/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"
#include "store_io.h"
#include "utf8_repair.h"

namespace klovi::delivery {

namespace {

// Ledgers are read in pieces of this size through one reused buffer: a
// whole-ledger buffer (up to 64 MiB of fresh pages per read) costs more in
// page faults than the decoding it feeds.
constexpr size_t kChunkSize = 256 * 1024;

// One line of the ledger: a view into the current chunk, the carried-over
// bytes of a line cut by a chunk's end, or a repaired copy of a line that
// was not valid UTF-8.
struct Line {
  std::string_view text;
  uint64_t offset = 0;      // of its first byte in the file
  size_t length = 0;        // its byte count in the file, line feed excluded
  bool terminated = false;  // ended by a line feed
};

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The open ledger and the size that fstat reported (which may exceed what is
// read when the file is over the read cap). `file` is null for a missing
// ledger, which reads as an empty one.
struct OpenLedger {
  std::unique_ptr<platform::File> file;
  uint64_t fileSize = 0;

  // The bytes read: those present at the fstat, up to the cap. Bytes
  // appended later belong to the next read.
  uint64_t readable() const { return std::min<uint64_t>(fileSize, ReceiptStore::readCap); }
};

std::expected<OpenLedger, DeliveryError> openLedger(platform::FileSystem& fs,
                                                    const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return OpenLedger{};
    return std::unexpected(
        internal::errnoError(fmt::format("receipts: cannot read {}", path), file.error().code()));
  }
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io, fmt::format("receipts: {} is not a regular file", path), true));
  }
  return OpenLedger{std::move(*file), status->size};
}

DeliveryError readFailure(const std::string& path) {
  return DeliveryError(DeliveryErrorClass::io, fmt::format("receipts: cannot read {}", path), true);
}

// Calls `read(bytes, offset)` for each successive piece of the ledger's
// readable bytes. Fails when a read fails; a ledger cut short under the
// reader ends the pieces early.
template <typename Read>
std::expected<void, DeliveryError> forEachChunk(const OpenLedger& ledger, const std::string& path,
                                                Read&& read) {
  const uint64_t size = ledger.readable();
  for (uint64_t offset = 0; offset < size;) {
    auto chunk = ledger.file->readAt(
        offset, static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - offset)));
    if (!chunk) return std::unexpected(readFailure(path));
    if (chunk->empty()) break;
    read(std::string_view(*chunk), offset);
    offset += chunk->size();
  }
  return {};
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

// Splits the ledger's readable bytes into lines and calls `visit(Line)` for
// every non-blank one, in file order. Lines that are not valid UTF-8 are
// handed over repaired (each bad sequence as U+FFFD). A line feed never sits
// inside a multi-byte sequence, so repairing line by line gives the same
// lines as repairing the whole text first.
template <typename Visit>
std::expected<void, DeliveryError> forEachLine(const OpenLedger& ledger, const std::string& path,
                                               Visit&& visit) {
  std::string carry;  // the start of a line cut by the end of a chunk
  uint64_t carryOffset = 0;
  std::string repaired;
  auto emit = [&](std::string_view text, uint64_t offset, bool terminated, bool knownValid) {
    const size_t length = text.size();
    if (!knownValid && !internal::isValidUtf8(text)) {
      repaired = internal::repairUtf8(text);
      text = repaired;
    }
    if (!isBlank(text)) visit(Line{text, offset, length, terminated});
  };
  if (!ledger.file) return {};
  KLOVI_TRY(forEachChunk(ledger, path, [&](std::string_view bytes, uint64_t offset) {
    size_t start = 0;
    if (!carry.empty()) {
      const size_t end = bytes.find('\n');
      if (end == std::string_view::npos) {
        carry.append(bytes);
        return;
      }
      carry.append(bytes.substr(0, end));
      emit(carry, carryOffset, true, false);
      carry.clear();
      start = end + 1;
    }
    const size_t last = bytes.rfind('\n');
    if (last != std::string_view::npos && last >= start) {
      // Fast path: the whole lines of a valid chunk are split without a copy.
      const std::string_view whole = bytes.substr(start, last + 1 - start);
      const bool valid = internal::isValidUtf8(whole);
      while (start <= last) {
        const size_t end = bytes.find('\n', start);
        emit(bytes.substr(start, end - start), offset + start, true, valid);
        start = end + 1;
      }
    }
    if (start < bytes.size()) {
      carry.assign(bytes.substr(start));
      carryOffset = offset + start;
    }
  }));
  if (!carry.empty()) emit(carry, carryOffset, false, false);
  return {};
}

struct Decoded {
  std::vector<DeliveryReceipt> receipts;
  size_t newerCount = 0;
};

std::expected<Decoded, DeliveryError> decodeTolerantly(const OpenLedger& ledger,
                                                       const std::string& path,
                                                       ReceiptStore::Reporter* reporter) {
  Decoded out;
  if (!ledger.file) return out;
  // One slot per line up front: receipts are not cheap to move, and a
  // growing vector would move every one of them and fault in twice the
  // memory. Counting takes a read of its own, far cheaper than either.
  size_t lineFeeds = 0;
  KLOVI_TRY(forEachChunk(
      ledger, path, [&](std::string_view bytes, uint64_t) { lineFeeds += countLineFeeds(bytes); }));
  out.receipts.reserve(lineFeeds + 1);
  internal::ReceiptLineDecoder decoder;
  KLOVI_TRY(forEachLine(ledger, path, [&](const Line& line) {
    // Decoded in place: a receipt is large, and moving one per line shows.
    DeliveryReceipt& slot = out.receipts.emplace_back();
    auto receipt = decoder.decode(line.text, slot);
    if (receipt) return;
    out.receipts.pop_back();
    if (receipt.error().kind() == SchemaError::Kind::unsupportedVersion) {
      ++out.newerCount;
      return;
    }
    // A last line without its line feed is an append still under way or cut
    // short by a crash, not damage: it is skipped without a report.
    if (reporter != nullptr && line.terminated) {
      reporter->corruption(line.offset, line.length, receipt.error());
    }
  }));
  return out;
}

}  // namespace

std::expected<void, DeliveryError> ReceiptStore::append(const DeliveryReceipt& receipt) const {
  auto line = SchemaCodec::encodeLine(receipt);
  if (!line) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::other,
                                         fmt::format("receipts: cannot encode receipt {}: {}",
                                                     receipt.receiptId, line.error().description()),
                                         false));
  }
  return appendLine(*line);
}

std::expected<void, DeliveryError> ReceiptStore::appendLine(std::string_view record) const {
  if (record.find('\n') != std::string_view::npos) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::io, "receipts: a record must be a single line", true));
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
    return std::unexpected(
        internal::errnoError(fmt::format("receipts: cannot open {}", path_), file.error().code()));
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
  auto ledger = KLOVI_TRY(openLedger(*fs_, path_));
  if (ledger.fileSize > readCap) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io,
        fmt::format("receipts: {} exceeds the {}-byte read cap", path_, readCap), false));
  }
  Decoded decoded = KLOVI_TRY(decodeTolerantly(ledger, path_, reporter));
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
  auto ledger = openLedger(*fs_, path_);
  if (!ledger) return {};
  auto decoded = decodeTolerantly(*ledger, path_, reporter);
  if (!decoded) return {};
  return std::move(decoded->receipts);
}

std::optional<DeliveryReceipt> ReceiptStore::receipt(std::string_view id) const {
  std::vector<DeliveryReceipt> receipts = load();
  for (auto it = receipts.rbegin(); it != receipts.rend(); ++it) {
    if (it->receiptId == id) return std::move(*it);
  }
  return std::nullopt;
}

std::vector<std::string> ReceiptStore::loadLines() const {
  auto ledger = openLedger(*fs_, path_);
  if (!ledger) return {};
  std::vector<std::string> lines;
  auto read = forEachLine(*ledger, path_, [&](const Line& line) { lines.emplace_back(line.text); });
  if (!read) return {};
  return lines;
}

}  // namespace klovi::delivery
