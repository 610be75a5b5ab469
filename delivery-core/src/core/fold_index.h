// Flat indexes over a list of receipts for the outbox fold: texts and chains
// are found through open-addressing tables of receipt positions, so folding a
// whole ledger allocates a few arrays instead of a node per receipt and never
// copies a text.
//
// Both indexes borrow the caller's list: it must outlive them and must not
// change while they are used. Threading: not thread-safe; one per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"

namespace klovi::delivery::internal {

// A quick hash of a short text (ids are short ASCII texts).
uint64_t hashText(std::string_view text);
// The hash of a chain: an artifact id at a profile id.
uint64_t hashChain(std::string_view artifactId, std::string_view profileId);

inline constexpr uint32_t kNoPosition = UINT32_MAX;

// An open-addressing table of 32-bit positions, each slot tagged with the
// upper half of its hash; equality is decided by the caller's `same`.
class PositionTable {
 public:
  // Room for up to `capacity` entries (the table never grows).
  explicit PositionTable(size_t capacity);

  // The position of the entry with `hash` for which `same(position)` holds,
  // or kNoPosition.
  template <typename Same>
  uint32_t find(uint64_t hash, Same&& same) const {
    const uint32_t tag = tagOf(hash);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const uint64_t entry = slots_[slot];
      if (entry == 0) return kNoPosition;
      if (static_cast<uint32_t>(entry >> 32) == tag && same(static_cast<uint32_t>(entry))) {
        return static_cast<uint32_t>(entry);
      }
    }
  }

  // Finds the entry as find() does; when there is none, stores `position`
  // and gives kNoPosition. Requires: fewer than `capacity` entries so far.
  template <typename Same>
  uint32_t findOrInsert(uint64_t hash, uint32_t position, Same&& same) {
    const uint32_t tag = tagOf(hash);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const uint64_t entry = slots_[slot];
      if (entry == 0) {
        slots_[slot] = (static_cast<uint64_t>(tag) << 32) | position;
        return kNoPosition;
      }
      if (static_cast<uint32_t>(entry >> 32) == tag && same(static_cast<uint32_t>(entry))) {
        return static_cast<uint32_t>(entry);
      }
    }
  }

 private:
  // A zero slot is empty, so tags are never zero.
  static uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32) | 1u; }

  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

// Numbers the chains of a receipt list densely (0, 1, ... in the order of
// their first receipt) and gives each receipt its chain's number. Receipts
// are numbered one at a time, in order, so that a fold can read everything
// else it needs from a receipt in the same pass.
class ChainIndex {
 public:
  explicit ChainIndex(const std::vector<DeliveryReceipt>& receipts);

  // Numbers the receipt at `position` and gives its chain. Requires: every
  // earlier position has been numbered, this one not yet.
  uint32_t number(size_t position);

  size_t chainCount() const { return first_.size(); }
  // The chain of the numbered receipt at `position`.
  uint32_t chainOf(size_t position) const { return chainOf_[position]; }
  // The first receipt of `chain`, whose ids name it.
  const DeliveryReceipt& firstOf(uint32_t chain) const { return (*receipts_)[first_[chain]]; }

 private:
  const std::vector<DeliveryReceipt>* receipts_;
  PositionTable table_;
  std::vector<uint32_t> chainOf_;
  std::vector<uint32_t> first_;  // per chain, the position of its first receipt
};

}  // namespace klovi::delivery::internal
