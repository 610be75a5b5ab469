// ReceiptStore: the receipts ledger, an append-only journal with one
// DeliveryReceipt per line in the order the steps happened (byte format in
// FORMAT.md). Only the router appends, always under the delivery lock; many
// readers read without the lock.
//
// Two kinds of reading: loadForMutation() refuses when it cannot see every
// record (for callers about to act on the ledger); load(), receipt() and
// loadLines() never fail (for display and lookups). In both, a line that is
// not a readable receipt is skipped; a line from a newer build is counted
// and refused only by loadForMutation(). The final piece of the file, when
// it has no line feed, is a write still under way or cut short by a crash:
// it is skipped quietly, and the next append cuts it off (the ledger line
// format, platform/FORMAT.md).
//
// The store keeps nothing between calls: every read opens, reads and closes
// the file. A read sees the bytes the file held when it was opened, at most
// readCap of them; records appended meanwhile belong to the next read.
//
// Threading: a plain value; any thread. Readers and the appender may run in
// several processes at once; a caller that reads, decides and appends holds
// the delivery lock for the whole sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_journal.h"
#include "klovi/delivery/core/schema_error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/ledger_reader.h"

namespace klovi::delivery {

class ReceiptStore {
 public:
  // The most bytes read from the ledger, and the largest ledger that
  // loadForMutation() accepts: 67,108,864.
  static constexpr uint64_t readCap = 67108864;

  // Told about each complete line (one ended by a line feed) that is not a
  // readable receipt and is skipped. Lines from a newer build are not
  // reported here (they are counted, see loadForMutation). `offset` is the
  // line's first byte in the file, `length` its byte count without the line
  // feed. Called on the reading thread, in file order.
  using Reporter = platform::LedgerReporter<SchemaError>;

  // `fs` must outlive the store.
  explicit ReceiptStore(std::string path, platform::FileSystem& fs)
      : path_(std::move(path)), fs_(&fs) {}

  const std::string& path() const { return path_; }

  // Encodes `receipt` as one canonical line and appends it (appendLine).
  // Errors: those of appendLine; a receipt that cannot be encoded (a
  // non-finite number in its external reference) gives class other, not
  // retryable, and nothing is written.
  [[nodiscard]] std::expected<void, DeliveryError> append(const DeliveryReceipt& receipt) const;

  // Appends one encoded record and a line feed with a single write, as the
  // ledger line format has it (platform/ledger_writer.h): a torn last line
  // left by a crash is cut off first, so the new record never joins it.
  // Creates the ledger (mode 0600) and its missing folders. Does not flush
  // to stable storage. Errors:
  //   - `record` holds a line feed: io, "receipts: a record must be a single
  //     line"; nothing is created or written;
  //   - the open fails (a symbolic link or folder at the path included):
  //     "receipts: cannot open <path> (errno N)";
  //   - not a regular file: io, "receipts: <path> is not a regular file";
  //   - the look at the torn tail, its cut or the write fails: "receipts:
  //     <path>: write failed (errno N)", or io "... write made no progress".
  // Errno errors are class permission for EACCES/EPERM (not retryable), io
  // otherwise (retryable).
  [[nodiscard]] std::expected<void, DeliveryError> appendLine(std::string_view record) const;

  // Every readable receipt in file order. A missing ledger is empty (and is
  // not created). Errors:
  //   - cannot open (not missing): "receipts: cannot read <path> (errno N)";
  //   - not a regular file: io, "receipts: <path> is not a regular file";
  //   - the read fails: io, "receipts: cannot read <path>";
  //   - larger than readCap: io, not retryable, "receipts: <path> exceeds
  //     the 67108864-byte read cap";
  //   - N records from a newer build: conflict, not retryable, "receipts: N
  //     record(s) written by a newer Klovi; refusing to act on a partial view".
  // `reporter`, when given, hears of each skipped complete line.
  [[nodiscard]] std::expected<std::vector<DeliveryReceipt>, DeliveryError> loadForMutation(
      Reporter* reporter = nullptr) const;

  // Every readable receipt of the ledger's first readCap bytes, in file
  // order, leaving out records from a newer build. An unreadable ledger
  // gives an empty list. Never fails.
  std::vector<DeliveryReceipt> load(Reporter* reporter = nullptr) const;

  // The reading of loadForMutation() kept as a journal for folding: the same
  // receipts (as rows), the same reports to `reporter` (on the calling
  // thread, in file order) and the same errors. The journal keeps the ledger
  // open while it lives. A long ledger is decoded on a few helper threads as
  // well, all finished before the call returns.
  [[nodiscard]] std::expected<ReceiptJournal, DeliveryError> journalForMutation(
      Reporter* reporter = nullptr) const;

  // The reading of load() kept as a journal for folding; an unreadable
  // ledger gives an empty journal. Never fails.
  ReceiptJournal journal(Reporter* reporter = nullptr) const;

  // The newest receipt (last in file order) whose receiptId equals `id`
  // exactly, among those load() returns; none when there is none.
  std::optional<DeliveryReceipt> receipt(std::string_view id) const;

  // The ledger's lines that are not blank (empty or only spaces and tabs),
  // unchanged, in file order, from its first readCap bytes; invalid UTF-8
  // replaced by U+FFFD. Empty when the ledger cannot be read. Never fails.
  std::vector<std::string> loadLines() const;

  friend bool operator==(const ReceiptStore& a, const ReceiptStore& b) {
    return a.path_ == b.path_;
  }

 private:
  class JournalSink;
  [[nodiscard]] std::expected<ReceiptJournal, DeliveryError> readJournal(Reporter* reporter,
                                                                         bool strict) const;

  std::string path_;
  platform::FileSystem* fs_;
};

}  // namespace klovi::delivery
