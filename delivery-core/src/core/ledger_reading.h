// The ledger's reading steps, shared by the receipt store's whole-receipt
// reads and the journal's fold reads: open, then read the complete lines of
// the first readCap bytes through the platform's ledger reader (byte format
// in platform/FORMAT.md, "Ledger line").
// Internal to the module. Threading: plain functions; any thread.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/store_io.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/json/utf8.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/ledger_reader.h"
#include "klovi/platform/try.h"

namespace klovi::delivery::internal {

// One complete line of the ledger: a view into the reader's current block,
// or a repaired copy of a line that was not valid UTF-8.
struct Line {
  std::string_view text;
  uint64_t offset = 0;  // of its first byte in the file
  size_t length = 0;    // its byte count in the file, line feed excluded
};

inline bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The open ledger and the size that fstat reported (which may exceed what is
// read when the file is over the read cap). `file` is null for a missing
// ledger, which reads as an empty one.
struct OpenLedger {
  std::unique_ptr<platform::File> file;
  uint64_t fileSize = 0;

  // The bytes a reading covers: those present at the fstat, up to the cap.
  // Bytes appended later belong to the next reading.
  uint64_t readable() const { return std::min<uint64_t>(fileSize, ReceiptStore::readCap); }

  // A reader of the complete lines among the readable bytes. Requires: file.
  platform::LedgerReader reader() const {
    return platform::LedgerReader(*file, fileSize, {.maxBytes = ReceiptStore::readCap});
  }
};

[[nodiscard]] inline std::expected<OpenLedger, DeliveryError> openLedger(platform::FileSystem& fs,
                                                                         const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return OpenLedger{};
    return std::unexpected(errnoError(fmt::format("receipts: cannot read {}", path), file.error()));
  }
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io, fmt::format("receipts: {} is not a regular file", path), true));
  }
  return OpenLedger{std::move(*file), status->size};
}

inline DeliveryError readFailure(const std::string& path) {
  return DeliveryError(DeliveryErrorClass::io, fmt::format("receipts: cannot read {}", path), true);
}

// memchr runs vectorized; a byte-by-byte count does not at -O2.
inline size_t countLineFeeds(std::string_view bytes) {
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

// Calls `visit(const platform::LedgerBlock&)` for each stretch of complete
// lines of the readable bytes, in file order.
template <typename Visit>
[[nodiscard]] std::expected<void, DeliveryError> forEachBlock(const OpenLedger& ledger,
                                                              const std::string& path,
                                                              Visit&& visit) {
  if (!ledger.file) return {};
  platform::LedgerReader reader = ledger.reader();
  platform::LedgerBlock block;
  for (;;) {
    auto more = reader.readBlock(&block);
    if (!more) return std::unexpected(readFailure(path));
    if (!*more) return {};
    visit(std::as_const(block));
  }
}

// `line` as the receipt decoders take it: each bad UTF-8 sequence as U+FFFD
// (`repaired` holds the copy when one is needed). A line feed never sits
// inside a multi-byte sequence, so repairing line by line gives the same
// lines as repairing the whole text first.
inline Line repairedLine(const platform::LedgerLine& line, std::string& repaired) {
  Line out{line.text, line.offset, line.text.size()};
  if (!json::isValidUtf8(out.text)) {
    repaired = json::repairedUtf8(out.text);
    out.text = repaired;
  }
  return out;
}

// Calls `visit(Line)` for every complete line of the readable bytes that is
// not blank (empty or only spaces and tabs), repaired, in file order.
template <typename Visit>
[[nodiscard]] std::expected<void, DeliveryError> forEachLine(const OpenLedger& ledger,
                                                             const std::string& path,
                                                             Visit&& visit) {
  if (!ledger.file) return {};
  platform::LedgerReader reader = ledger.reader();
  platform::LedgerLine line;
  std::string repaired;
  for (;;) {
    auto more = reader.readLine(&line);
    if (!more) return std::unexpected(readFailure(path));
    if (!*more) return {};
    const Line read = repairedLine(line, repaired);
    if (!isBlank(read.text)) visit(read);
  }
}

}  // namespace klovi::delivery::internal
