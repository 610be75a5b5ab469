// The inside of a ReceiptJournal: one small row per receipt, the ids kept in
// one text arena, chains numbered densely in the order of their first row.
// Internal to the module. Threading: not thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/receipt_line_decoder.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_journal.h"
#include "klovi/platform/file.h"

namespace klovi::delivery {

struct ReceiptJournal::Impl {
  // A stretch of the arena.
  struct Text {
    uint32_t offset = 0;
    uint32_t length = 0;
  };

  struct Row {
    uint64_t source = 0;  // the line's file offset, or its index in appended
    int64_t attempt = 1;
    int64_t attemptedAt = 0;
    uint32_t length = 0;  // the line's bytes in the file, line feed excluded
    uint32_t chain = 0;
    Text receiptId;
    DeliveryStatus status = DeliveryStatus::intent;
    bool inMemory = false;  // added by append(), not read from the file

    bool terminal() const { return isTerminal(status); }
  };

  struct Chain {
    Text artifactId;
    Text profileId;
    uint64_t hash = 0;
  };

  static constexpr uint32_t kNone = UINT32_MAX;

  std::unique_ptr<platform::File> file;
  std::string path;
  std::vector<Row> rows;
  std::vector<Chain> chains;
  std::string arena;
  std::vector<DeliveryReceipt> appended;
  // Open addressing over chain numbers + 1 (0 is an empty slot).
  std::vector<uint32_t> chainSlots;
  // Per chain, whether its newest attempt landed; filled by the first
  // question after a change (empty means not yet).
  mutable std::vector<uint8_t> newestLanded;
  // Re-reads lines for the receipts an answer returns.
  std::unique_ptr<internal::ReceiptLineDecoder> decoder;

  std::string_view text(Text t) const { return std::string_view(arena).substr(t.offset, t.length); }
  std::string_view receiptId(const Row& row) const { return text(row.receiptId); }
  std::string_view artifactId(uint32_t chain) const { return text(chains[chain].artifactId); }
  std::string_view profileId(uint32_t chain) const { return text(chains[chain].profileId); }

  Text store(std::string_view bytes);
  // The chain's number, or kNone when no row belongs to it.
  uint32_t findChain(std::string_view artifactId, std::string_view profileId) const;
  // The chain's number, numbering it when it is new.
  uint32_t chainOf(std::string_view artifactId, std::string_view profileId);
  void addRow(Row row, std::string_view receiptId, std::string_view artifactId,
              std::string_view profileId);

  // newestLanded, filled when it is empty.
  const std::vector<uint8_t>& landedFlags() const;

  // The full receipt of row `position`.
  [[nodiscard]] std::expected<DeliveryReceipt, DeliveryError> materialise(uint32_t position) const;

 private:
  void growChainSlots();
};

}  // namespace klovi::delivery
