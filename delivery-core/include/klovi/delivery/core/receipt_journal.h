// ReceiptJournal: one reading of the receipts ledger kept for folding. Each
// readable line keeps only what the outbox fold reads (receipt id, artifact
// id, profile id, status, attempt, attempted_at) and where it stands in the
// file; a full DeliveryReceipt is built only for the rows an answer returns,
// by reading that line again. The answers are exactly those of OutboxFold
// over the receipts ReceiptStore::load()/loadForMutation() would give for
// the same reading, in the same order.
//
// Made by ReceiptStore::journalForMutation() and ReceiptStore::journal().
// It keeps the ledger open for its lifetime; the ledger is append-only, so
// the bytes it read stay as they were. Receipts passed to append() join the
// journal as if read after its last line (a caller that writes lines while
// holding the delivery lock keeps its view current).
//
// Errors: building a returned receipt reads its line again; when that read
// fails, or the line no longer reads as the receipt it was (the file was
// rewritten behind the store's back), the answer is an io error,
// retryable, "receipts: cannot read <path>".
//
// Threading: not thread-safe; one journal per thread. Movable, not copyable;
// a moved-from journal may only be assigned to or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/platform/file.h"

namespace klovi::delivery {

namespace internal {
struct FoldFields;
}  // namespace internal

class ReceiptJournal {
 public:
  // What the journal knows of one chain's attempts.
  struct ChainAttempts {
    size_t count = 0;                          // receipts of the chain, any status
    int64_t highestAttempt = 0;                // the greatest attempt, or 0 when none is above 0
    std::optional<std::string> lastReceiptId;  // of the chain's newest line
  };

  // The journal's inside, known only to this module.
  struct Impl;

  // An empty journal (an absent ledger reads as one).
  ReceiptJournal();
  ~ReceiptJournal();
  ReceiptJournal(ReceiptJournal&&) noexcept;
  ReceiptJournal& operator=(ReceiptJournal&&) noexcept;
  ReceiptJournal(const ReceiptJournal&) = delete;
  ReceiptJournal& operator=(const ReceiptJournal&) = delete;

  // The number of receipts, appended ones included.
  size_t size() const;

  // Adds `receipt` after the last line, in memory only (nothing is written).
  void append(const DeliveryReceipt& receipt);

  // Every receipt, built in full, in journal order.
  [[nodiscard]] std::expected<std::vector<DeliveryReceipt>, DeliveryError> receipts() const;

  // The landed (delivered) receipts, built in full, in journal order.
  [[nodiscard]] std::expected<std::vector<DeliveryReceipt>, DeliveryError> landed() const;

  // The newest receipt whose receiptId equals `id` exactly, or none.
  [[nodiscard]] std::expected<std::optional<DeliveryReceipt>, DeliveryError> newest(
      std::string_view id) const;

  // The newest receipt of `artifactId` at each profile it has receipts at,
  // ordered by profile id.
  [[nodiscard]] std::expected<std::vector<DeliveryReceipt>, DeliveryError> newestPerProfile(
      std::string_view artifactId) const;

  // OutboxFold::openIntents.
  [[nodiscard]] std::expected<std::vector<DeliveryReceipt>, DeliveryError> openIntents() const;
  // Whether the chain has an open intent (one openIntents() would return).
  bool hasOpenIntent(std::string_view artifactId, std::string_view profileId) const;

  // OutboxFold::attempts, summed up.
  ChainAttempts chainAttempts(std::string_view artifactId, std::string_view profileId) const;

  // OutboxFold::deliveredReceipt, both forms.
  [[nodiscard]] std::expected<std::optional<DeliveryReceipt>, DeliveryError> deliveredReceipt(
      std::string_view artifactId, std::string_view profileId) const;
  [[nodiscard]] std::expected<std::optional<DeliveryReceipt>, DeliveryError> deliveredReceipt(
      std::string_view artifactId, std::string_view profileId, int64_t notBefore) const;

  // OutboxFold::chainsWhoseNewestAttemptLanded.
  DeliveryKeySet chainsWhoseNewestAttemptLanded() const;
  // Whether chainsWhoseNewestAttemptLanded() would hold the chain, without
  // building that set. The first call after a reading or an append() reads
  // every row; the calls after it are lookups.
  bool newestAttemptLanded(std::string_view artifactId, std::string_view profileId) const;

  // OutboxFold::outbox.
  [[nodiscard]] std::expected<std::vector<OutboxEntry>, DeliveryError> outbox(
      const std::vector<std::string>& artifactIds) const;

  // OutboxFold::deliveredArtifactIds.
  std::unordered_set<std::string> deliveredArtifactIds() const;

 private:
  friend class ReceiptStore;
  // Keeps the open ledger `file` (null for an absent one) named `path`.
  ReceiptJournal(std::unique_ptr<platform::File> file, std::string path);
  // Adds the line of `length` bytes at `offset` of the file, whose fold
  // fields are `fields`.
  void addLine(const internal::FoldFields& fields, uint64_t offset, size_t length);

  std::unique_ptr<Impl> impl_;
};

}  // namespace klovi::delivery
