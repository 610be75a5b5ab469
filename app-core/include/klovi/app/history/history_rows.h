// app::HistoryRows: the rows a recordings screen lists, merged from a kept
// HistoryLedger, the pipeline's running work and the kept quick-note
// recordings, without copying the ledger's rows: a ledger row that shows
// as it stands is a view into the ledger, and only the rows that differ
// from it (running runs, a delivering mark, kept recordings) are made
// here. Each row carries its delivery join, found when it was merged.
//
// The rows are those of KeptQuickNoteAudio::merge over HistoryInFlight::merge
// of the same values, in the same order.
//
// Threading: an immutable value once merged; copies share what they view
// and stay valid on their own. Use from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_ledger.h"
#include "klovi/app/history/kept_quick_note_item.h"
#include "klovi/app/recording/recordings_activity_snapshot.h"
#include "klovi/library/pipeline_inflight_reader.h"

namespace klovi::app {

class HistoryRows {
 public:
  // Walks the rows as entries.
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = HistoryEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const HistoryEntry*;
    using reference = const HistoryEntry&;

    Iterator() = default;
    explicit Iterator(const HistoryEntry* const* at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type n) const { return *at_[n]; }
    Iterator& operator++() { return ++at_, *this; }
    Iterator operator++(int) { return Iterator(at_++); }
    Iterator& operator--() { return --at_, *this; }
    Iterator operator--(int) { return Iterator(at_--); }
    Iterator& operator+=(difference_type n) { return at_ += n, *this; }
    Iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
    friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
    friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(Iterator a, Iterator b) { return a.at_ - b.at_; }
    friend bool operator==(Iterator a, Iterator b) { return a.at_ == b.at_; }
    friend auto operator<=>(Iterator a, Iterator b) { return a.at_ <=> b.at_; }

   private:
    const HistoryEntry* const* at_ = nullptr;
  };

  // No rows.
  HistoryRows() = default;

  // The ledger's entries (newest first, not re-sorted) with the running
  // work laid over them as HistoryInFlight::merge lays `live`, `finishing`,
  // `delivering`, `holds` and `stopped`, then the kept items not yet imported merged
  // in by time as KeptQuickNoteAudio::merge merges them. Requires: `ledger`
  // is not null.
  static HistoryRows merge(std::shared_ptr<const HistoryLedger> ledger,
                           const std::vector<library::PipelineInflightRun>& live,
                           const std::vector<library::PipelineInflightRun>& finishing,
                           const std::unordered_set<std::string>& delivering,
                           const std::map<std::string, DeliveryHold>& holds,
                           const std::vector<KeptQuickNoteAudio::Item>& kept,
                           const std::unordered_set<std::string>& stopped = {});

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Requires: index < size().
  const HistoryEntry& operator[](std::size_t index) const { return *rows_[index]; }
  const HistoryEntry& front() const { return *rows_.front(); }
  Iterator begin() const { return Iterator(rows_.data()); }
  Iterator end() const { return Iterator(rows_.data() + rows_.size()); }

  // The delivery join of row `index` (of its id in the ledger's
  // deliveries); null when none. Requires: index < size().
  const library::DeliveryJoin* join(std::size_t index) const { return joins_[index]; }

  // The place in ledger().entries() of row `index` when the row is the
  // ledger's entry as it stands; none for a row made in the merge.
  // Requires: index < size().
  std::optional<std::size_t> ledgerPlace(std::size_t index) const;
  // The ledger the rows were merged over; requires: merged (not a default
  // HistoryRows).
  const HistoryLedger& ledger() const { return *ledger_; }

  // A copy of the rows, for a caller that keeps a list of its own.
  operator std::vector<HistoryEntry>() const;  // NOLINT(google-explicit-constructor)

  // The same entries in the same order (the joins are the ledger's).
  friend bool operator==(const HistoryRows& a, const HistoryRows& b);

 private:
  std::shared_ptr<const HistoryLedger> ledger_;
  // The rows made here; a deque, so that the rows viewing them stay put.
  std::shared_ptr<const std::deque<HistoryEntry>> made_;
  std::vector<const HistoryEntry*> rows_;
  std::vector<const library::DeliveryJoin*> joins_;
};

// Rows whenever there are any; else empty once the first reads arrived,
// else loading.
HistoryListContent historyListContent(const HistoryRows& rows, bool loaded);

}  // namespace klovi::app
