// platform::LedgerReader: reads the complete lines of a ledger, an
// append-only file of one record per line written by LedgerWriter. The byte
// format, and why a torn last line is passed over quietly, is described once
// in platform/FORMAT.md ("Ledger line").
//
// A reader covers the bytes its caller saw in the file (its size), or a
// window of them, and hands over whole lines only: the torn tail and a line
// cut by the window's edge are never handed over. It takes no lock and never
// writes.
//
// Threading: a reader is not safe for concurrent use; several readers may
// read one ledger at once, also while writers append to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "klovi/platform/error.h"
#include "klovi/platform/file.h"

namespace klovi::platform {

// One complete, non-empty line.
struct LedgerLine {
  std::string_view text;     // the record, without its line feed
  std::uint64_t offset = 0;  // of its first byte in the file
};

// A stretch of one or more complete lines, each with its line feed.
struct LedgerBlock {
  std::string_view bytes;
  std::uint64_t offset = 0;  // of its first byte in the file
};

// Told about each complete line whose owner could not decode it, for
// `Reason`, the owner's account of the failure.
template <typename Reason>
class LedgerReporter {
 public:
  virtual ~LedgerReporter() = default;
  // The line at `offset` (its first byte in the file), `length` bytes long
  // without its line feed, was skipped for `reason`. Called on the reading
  // thread, in file order.
  virtual void corruption(std::uint64_t offset, std::size_t length, const Reason& reason) = 0;
};

// Which of a ledger's bytes a reading covers.
struct LedgerWindow {
  std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();
  // The last `maxBytes` bytes rather than the first.
  bool fromEnd = false;
};

class LedgerReader {
 public:
  // Reads `file`, a ledger whose size its caller took (File::stat) as
  // `size`: bytes appended since are left to the next reading. Reads
  // nothing yet. `file` must be open for reading and outlive the reader.
  LedgerReader(File& file, std::uint64_t size, LedgerWindow window = {});

  // The next stretch of complete lines in file order; false once there are
  // no more. `block->bytes` stays valid until the next call. The stretches
  // together hold exactly the window's complete lines, empty ones included.
  // Errors: those of File::readAt; the reader must not be used after one.
  // A ledger cut short under the reader ends the reading early.
  [[nodiscard]] std::expected<bool, Error> readBlock(LedgerBlock* block);

  // The next complete line that is not empty, as readBlock() reads them;
  // false once there are no more. `line->text` stays valid until the next
  // call. Errors: as readBlock(). Use either this or readBlock() on one
  // reader, not both.
  [[nodiscard]] std::expected<bool, Error> readLine(LedgerLine* line);

  // Hands every line readLine() gives to `decode`, which returns
  // std::expected<void, Reason>; a line it fails goes to `reporter` (when
  // not null) with its offset, length and the failure, and reading carries
  // on with the next line. Errors: as readBlock(); the lines read by then
  // have been handed over.
  template <typename Decode>
  [[nodiscard]] std::expected<void, Error> readRecords(
      Decode&& decode,
      LedgerReporter<typename std::invoke_result_t<Decode&, const LedgerLine&>::error_type>*
          reporter);

 private:
  [[nodiscard]] std::expected<void, Error> skipCutFirstLine();

  File* file_;
  std::uint64_t start_;  // the window's first byte
  std::uint64_t end_;    // just past the window's last byte
  std::uint64_t next_;   // where the next block starts
  bool started_ = false;
  std::string buffer_;
  // The lines of the current block not yet read: buffer_[restAt_, restEnd_),
  // whose first byte stands at file offset restOffset_.
  std::size_t restAt_ = 0;
  std::size_t restEnd_ = 0;
  std::uint64_t restOffset_ = 0;
};

template <typename Decode>
std::expected<void, Error> LedgerReader::readRecords(
    Decode&& decode,
    LedgerReporter<typename std::invoke_result_t<Decode&, const LedgerLine&>::error_type>*
        reporter) {
  LedgerLine line;
  for (;;) {
    std::expected<bool, Error> more = readLine(&line);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return {};
    auto decoded = decode(std::as_const(line));
    if (!decoded && reporter != nullptr) {
      reporter->corruption(line.offset, line.text.size(), decoded.error());
    }
  }
}

}  // namespace klovi::platform
