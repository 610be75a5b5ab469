// The ledger's reading steps, shared by the receipt store's whole-receipt
// reads and the journal's fold reads: open, read in chunks, split into lines.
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

#include "klovi/delivery/delivery_error.h"
#include "klovi/delivery/receipt_store.h"
#include "klovi/json/utf8.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/try.h"
#include "store_io.h"

namespace klovi::delivery::internal {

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

inline bool isBlank(std::string_view line) {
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

inline std::expected<OpenLedger, DeliveryError> openLedger(platform::FileSystem& fs,
                                                           const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return OpenLedger{};
    return std::unexpected(
        errnoError(fmt::format("receipts: cannot read {}", path), file.error().code()));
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
    if (!knownValid && !json::isValidUtf8(text)) {
      repaired = json::repairedUtf8(text);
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
      const bool valid = json::isValidUtf8(whole);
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

}  // namespace klovi::delivery::internal
