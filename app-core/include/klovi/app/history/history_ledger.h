// app::HistoryLedger: a ledger snapshot as the recordings screens keep it:
// made once from what the store read, shared by every list merged over it
// and never changed after. Each entry's delivery join is found when the
// ledger is made, so a redraw joins a row by its place in the snapshot and
// never looks an id up in the receipts' map again.
//
// Threading: immutable once made (the search texts, gathered on first use,
// once); read it from any thread. Neither copied nor moved (the joins and
// texts point into it): share it by pointer. One made by make() and let go
// last on the main thread is freed on the application's thread pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/library/fast_find.h"

namespace klovi::app {

class HistoryLedger {
 public:
  // The ledger over `snapshot`, its joins found.
  explicit HistoryLedger(HistoryLedgerSnapshot snapshot);
  HistoryLedger(const HistoryLedger&) = delete;
  HistoryLedger& operator=(const HistoryLedger&) = delete;

  // Made on the heap, as lists share it; freed off the main thread.
  static std::shared_ptr<const HistoryLedger> make(HistoryLedgerSnapshot snapshot);

  const HistoryLedgerSnapshot& snapshot() const { return snapshot_; }
  const std::vector<HistoryEntry>& entries() const { return snapshot_.entries; }
  const library::ReceiptsFoldReader::Joins& deliveries() const { return snapshot_.deliveries; }

  // The delivery join of entries()[index]; null when it has none.
  // Requires: index < entries().size().
  const library::DeliveryJoin* joinAt(std::size_t index) const { return joins_[index]; }
  // The delivery join of the row `id`, looked up; null when none.
  const library::DeliveryJoin* joinOf(const std::string& id) const;
  // The places in entries() of the entries whose id is `id`, in order;
  // none when no entry has it. Found in the ids sorted once, when made.
  std::span<const std::uint32_t> positionsOf(std::string_view id) const;

  // The texts a search looks in for every entry as the ledger holds it
  // (HistorySearch::gather): entry i's are texts[starts[i]] up to
  // texts[starts[i + 1]], and special[i] tells whether one of them is the
  // platform search's to decide. Gathered on the first ask; they view the
  // ledger's own strings.
  struct SearchTexts {
    std::vector<library::FastFind::Text> texts;
    std::vector<std::uint32_t> starts;
    std::vector<char> special;
  };
  const SearchTexts& searchTexts() const;

 private:
  HistoryLedgerSnapshot snapshot_;
  std::vector<const library::DeliveryJoin*> joins_;
  // entries()'s places, ordered by id (then by place).
  std::vector<std::uint32_t> byId_;
  mutable std::once_flag gathered_;
  mutable SearchTexts searchTexts_;
};

}  // namespace klovi::app
