#include "klovi/delivery/core/receipt_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/fold_line_reader.h"
#include "core/journal_rows.h"
#include "core/ledger_reading.h"
#include "core/receipt_line_decoder.h"
#include "core/store_io.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/ledger_reader.h"
#include "klovi/platform/ledger_writer.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {

namespace {

using internal::countLineFeeds;
using internal::forEachLine;
using internal::Line;
using internal::OpenLedger;
using internal::openLedger;
using internal::readFailure;

struct Decoded {
  std::vector<DeliveryReceipt> receipts;
  size_t newerCount = 0;
};

[[nodiscard]] std::expected<Decoded, DeliveryError> decodeTolerantly(
    const OpenLedger& ledger, const std::string& path, ReceiptStore::Reporter* reporter) {
  Decoded out;
  if (!ledger.file) return out;
  // One slot per line up front: receipts are not cheap to move, and a
  // growing vector would move every one of them and fault in twice the
  // memory. Counting takes a read of its own, far cheaper than either.
  size_t lineFeeds = 0;
  KLOVI_TRY(internal::forEachBlock(ledger, path, [&](const platform::LedgerBlock& block) {
    lineFeeds += countLineFeeds(block.bytes);
  }));
  out.receipts.reserve(lineFeeds);
  internal::ReceiptLineDecoder decoder;
  std::string repaired;
  platform::LedgerReader reader = ledger.reader();
  auto read = reader.readRecords(
      [&](const platform::LedgerLine& raw) -> std::expected<void, SchemaError> {
        const Line line = internal::repairedLine(raw, repaired);
        if (internal::isBlank(line.text)) return {};
        // Decoded in place: a receipt is large, and moving one per line shows.
        DeliveryReceipt& slot = out.receipts.emplace_back();
        auto receipt = decoder.decode(line.text, slot);
        if (receipt) return {};
        out.receipts.pop_back();
        if (receipt.error().kind() == SchemaError::Kind::unsupportedVersion) {
          ++out.newerCount;
          return {};
        }
        return std::unexpected(std::move(receipt).error());
      },
      reporter);
  if (!read) return std::unexpected(readFailure(path));
  return out;
}

}  // namespace

// Files each line into a journal as decodeTolerantly files it into a list.
class ReceiptStore::JournalSink final : public internal::FoldLineSink {
 public:
  JournalSink(ReceiptJournal& journal, Reporter* reporter)
      : journal_(journal), reporter_(reporter) {}

  size_t newerCount() const { return newerCount_; }

  void vouched(const internal::FoldFields& fields, uint64_t offset, size_t length) override {
    journal_.addLine(fields, offset, length);
  }

  void other(const Line& line) override {
    // The fold fields alone could not vouch for the line: the full reading
    // decides, exactly as load() does, and names what is wrong.
    DeliveryReceipt receipt;
    auto decoded = decoder_.decode(line.text, receipt);
    if (decoded) {
      const internal::FoldFields read{receipt.receiptId, receipt.artifactId, receipt.profileId,
                                      receipt.status,    receipt.attempt,    receipt.attemptedAt};
      journal_.addLine(read, line.offset, line.length);
      return;
    }
    if (decoded.error().kind() == SchemaError::Kind::unsupportedVersion) {
      ++newerCount_;
      return;
    }
    if (reporter_ != nullptr) reporter_->corruption(line.offset, line.length, decoded.error());
  }

 private:
  ReceiptJournal& journal_;
  Reporter* reporter_;
  internal::ReceiptLineDecoder decoder_;
  size_t newerCount_ = 0;
};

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

  auto writer = platform::LedgerWriter::open(*fs_, path_);
  if (!writer) {
    if (writer.error().kind() == platform::ErrorKind::notRegular) {
      return std::unexpected(DeliveryError(
          DeliveryErrorClass::io, fmt::format("receipts: {} is not a regular file", path_), true));
    }
    return std::unexpected(
        internal::errnoError(fmt::format("receipts: cannot open {}", path_), writer.error()));
  }
  auto appended = writer->append(record);
  if (!appended) {
    return std::unexpected(
        internal::writeFailure(appended.error(), fmt::format("receipts: {}", path_)));
  }
  return {};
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
  auto found = journal().newest(id);
  if (!found) return std::nullopt;  // a ledger that cannot be read again holds nothing
  return std::move(*found);
}

std::expected<ReceiptJournal, DeliveryError> ReceiptStore::journalForMutation(
    Reporter* reporter) const {
  return readJournal(reporter, true);
}

ReceiptJournal ReceiptStore::journal(Reporter* reporter) const {
  auto read = readJournal(reporter, false);
  if (!read) return ReceiptJournal();
  return std::move(*read);
}

std::expected<ReceiptJournal, DeliveryError> ReceiptStore::readJournal(Reporter* reporter,
                                                                       bool strict) const {
  auto ledger = KLOVI_TRY(openLedger(*fs_, path_));
  if (strict && ledger.fileSize > readCap) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io,
        fmt::format("receipts: {} exceeds the {}-byte read cap", path_, readCap), false));
  }
  ReceiptJournal journal(nullptr, path_);
  if (!ledger.file) return journal;
  // Room for the rows and ids of a ledger of typical lines, so that neither
  // is copied while growing; pages not reached are never touched.
  journal.impl_->rows.reserve(ledger.readable() / 256 + 16);
  journal.impl_->arena.reserve(ledger.readable() / 8 + 64);
  JournalSink sink(journal, reporter);
  KLOVI_TRY(internal::readFoldLines(ledger, path_, sink));
  const size_t newerCount = sink.newerCount();
  if (strict && newerCount > 0) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::conflict,
        fmt::format("receipts: {} record(s) written by a newer Klovi; refusing to act on a "
                    "partial view",
                    newerCount),
        false));
  }
  journal.impl_->file = std::move(ledger.file);
  return journal;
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
