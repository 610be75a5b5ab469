// The outbox fold over a journal's rows. Each answer follows OutboxFold's
// rule for the same question step by step (outbox_fold.cpp), over rows
// instead of receipts; full receipts are built only for what is returned.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/fold_index.h"
#include "core/journal_rows.h"
#include "klovi/delivery/core/receipt_journal.h"

namespace klovi::delivery {

namespace {

using Impl = ReceiptJournal::Impl;
using Row = Impl::Row;
using internal::kNoPosition;
using internal::PositionTable;

// Whether a terminal row anywhere in the journal carries an intent's
// receipt id. The router writes the closing line right after its intent
// unless another process appended in between, so the neighbour answers
// almost every question and the table of all terminal ids is built only
// when one is needed.
class ClosedIds {
 public:
  explicit ClosedIds(const Impl& d) : d_(d) {}

  // A terminal row placed before the intent closes it too: the neighbour test is a shortcut, and
  // the table it falls back on covers rows from index 0.
  bool closed(size_t intent) {
    const std::string_view id = d_.receiptId(d_.rows[intent]);
    // The bounds test must come first, since the last row has no neighbour. A neighbour with
    // another id settles nothing, so the question then goes to the table.
    if (intent + 1 < d_.rows.size() && d_.rows[intent + 1].terminal() &&
        d_.receiptId(d_.rows[intent + 1]) == id) {
      return true;
    }
    if (!table_) build();
    // The hash narrows the search and the callback compares the id texts themselves, so two ids
    // with the same hash are not taken for each other.
    return table_->find(internal::hashText(id), [&](uint32_t position) {
      return d_.receiptId(d_.rows[position]) == id;
    }) != kNoPosition;
  }

 private:
  void build() {
    table_.emplace(d_.rows.size());
    for (size_t i = 0; i < d_.rows.size(); ++i) {
      if (!d_.rows[i].terminal()) continue;
      const std::string_view id = d_.receiptId(d_.rows[i]);
      // One entry per id is enough when terminal rows repeat it, because closed() asks whether the
      // id exists and not which row holds it.
      table_->findOrInsert(
          internal::hashText(id), static_cast<uint32_t>(i),
          [&](uint32_t position) { return d_.receiptId(d_.rows[position]) == id; });
    }
  }

  // Held by reference, and the table stores row positions. The rows must therefore outlive this
  // object and stay unchanged while it is in use.
  const Impl& d_;
  std::optional<PositionTable> table_;
};

// One entry of the outbox before its receipt is built.
struct Owed {
  uint32_t chain = Impl::kNone;  // kNone for a never-attempted artifact
  size_t artifact = 0;           // never attempted: the index in artifactIds
  OutboxReason reason = OutboxReason::neverAttempted;
  uint32_t row = Impl::kNone;  // lastReceipt's row
};

// The outbox as OutboxFold::outbox computes it, as rows, sorted.
std::vector<Owed> owedEntries(const Impl& d, const std::vector<std::string>& artifactIds) {
  const size_t chainCount = d.chains.size();
  std::vector<uint8_t> landed(chainCount, 0);
  std::vector<uint32_t> latest(chainCount, kNoPosition);
  std::vector<uint32_t> order;  // chains by their first terminal row
  for (size_t i = 0; i < d.rows.size(); ++i) {
    const Row& r = d.rows[i];
    if (!r.terminal()) continue;
    // A landing counts whatever its time or place, so a failure recorded later does not reopen the
    // chain.
    if (r.status == DeliveryStatus::delivered) landed[r.chain] = 1;
    // A reference, so the assignments below update latest itself. With attemptedAt 5, 9, 9, 7 in
    // rows 0 to 3 of one chain, the stored row goes 0, 1, 2 and stays 2.
    uint32_t& stored = latest[r.chain];
    if (stored == kNoPosition) {
      order.push_back(r.chain);
      stored = static_cast<uint32_t>(i);
    } else if (r.attemptedAt >= d.rows[stored].attemptedAt) {
      stored = static_cast<uint32_t>(i);  // the later line wins a tie
    }
  }

  std::vector<Owed> entries;
  std::vector<uint8_t> owed(chainCount, 0);
  ClosedIds closed(d);
  // This needs a pass of its own: landed must be complete first, as a delivered row may come after
  // the intent it settles.
  for (size_t i = 0; i < d.rows.size(); ++i) {
    const Row& r = d.rows[i];
    if (r.status != DeliveryStatus::intent) continue;
    // Only the first open intent of a chain counts, and a landing anywhere
    // settles the chain.
    if (owed[r.chain] || landed[r.chain] || closed.closed(i)) continue;
    // Set once an open intent is found, so a closed intent does not keep a later open one of the
    // same chain from counting.
    owed[r.chain] = 1;
    entries.push_back(Owed{r.chain, 0, OutboxReason::interrupted, static_cast<uint32_t>(i)});
  }

  for (uint32_t chain : order) {
    const uint32_t last = latest[chain];
    // An interrupted chain already has its entry, so this test keeps a chain to one entry at most.
    // If the latest terminal row has a status other than failed, the chain adds nothing here.
    if (landed[chain] || owed[chain] || d.rows[last].status != DeliveryStatus::failed) continue;
    entries.push_back(Owed{chain, 0, OutboxReason::failed, last});
  }

  if (!artifactIds.empty()) {
    PositionTable seen(chainCount);
    for (uint32_t chain = 0; chain < chainCount; ++chain) {
      const std::string_view id = d.artifactId(chain);
      // Several chains can share an artifact under different profiles. One entry for the artifact
      // is enough, since the lookup below asks whether it has a chain at all.
      seen.findOrInsert(internal::hashText(id), chain,
                        [&](uint32_t other) { return d.artifactId(other) == id; });
    }
    for (size_t n = 0; n < artifactIds.size(); ++n) {
      const std::string_view id = artifactIds[n];
      const bool attempted = seen.find(internal::hashText(id), [&](uint32_t chain) {
        return d.artifactId(chain) == id;
      }) != kNoPosition;
      // The row stays kNone, so users of the entry must test chain before touching row. An id
      // listed twice in artifactIds gives two entries.
      if (!attempted) entries.push_back(Owed{Impl::kNone, n, OutboxReason::neverAttempted});
    }
  }

  auto artifactOf = [&](const Owed& e) -> std::string_view {
    return e.chain == Impl::kNone ? std::string_view(artifactIds[e.artifact])
                                  : d.artifactId(e.chain);
  };
  auto profileOf = [&](const Owed& e) -> std::string_view {
    return e.chain == Impl::kNone ? std::string_view() : d.profileId(e.chain);
  };
  // Sorted by artifact id, then profile id. Entries equal in both keep the order in which they
  // were added above.
  std::stable_sort(entries.begin(), entries.end(), [&](const Owed& a, const Owed& b) {
    const std::string_view aa = artifactOf(a);
    const std::string_view ab = artifactOf(b);
    if (aa != ab) return aa < ab;
    return profileOf(a) < profileOf(b);
  });
  return entries;
}

}  // namespace

// Returns the open intents in row order. Unlike the outbox, it keeps several from one chain and
// ignores landings under other receipt ids. The first receipt that cannot be built fails the whole
// call.
std::expected<std::vector<DeliveryReceipt>, DeliveryError> ReceiptJournal::openIntents() const {
  const Impl& d = *impl_;
  ClosedIds closed(d);
  std::vector<DeliveryReceipt> out;
  for (size_t i = 0; i < d.rows.size(); ++i) {
    if (d.rows[i].status != DeliveryStatus::intent || closed.closed(i)) continue;
    auto receipt = d.materialise(static_cast<uint32_t>(i));
    if (!receipt) return std::unexpected(std::move(receipt).error());
    out.push_back(std::move(*receipt));
  }
  return out;
}

bool ReceiptJournal::hasOpenIntent(std::string_view artifactId, std::string_view profileId) const {
  const Impl& d = *impl_;
  const uint32_t chain = d.findChain(artifactId, profileId);
  if (chain == Impl::kNone) return false;
  ClosedIds closed(d);
  for (size_t i = 0; i < d.rows.size(); ++i) {
    const Row& r = d.rows[i];
    // closed() stands last so that its table is not built for rows of other chains or for rows
    // that are not intents.
    if (r.chain == chain && r.status == DeliveryStatus::intent && !closed.closed(i)) return true;
  }
  return false;
}

const std::vector<uint8_t>& Impl::landedFlags() const {
  // An empty vector means not computed yet, so the scan runs once and later calls return the
  // stored flags. Without chains there is nothing to compute and the empty vector is the answer.
  if (!newestLanded.empty() || chains.empty()) return newestLanded;
  struct Attempts {
    // Starts at the lowest value so that the first row read replaces it, even with a zero or
    // negative attempt.
    int64_t highestAttempt = std::numeric_limits<int64_t>::min();
    std::optional<int64_t> highestLanding;
  };
  std::vector<Attempts> attempts(chains.size());
  for (const Row& r : rows) {
    Attempts& chain = attempts[r.chain];
    // Rows of every status count here, so an intent for attempt 3 clears the flag of a chain that
    // landed on attempt 2.
    chain.highestAttempt = std::max(chain.highestAttempt, r.attempt);
    if (r.status == DeliveryStatus::delivered) {
      chain.highestLanding = std::max(chain.highestLanding.value_or(r.attempt), r.attempt);
    }
  }
  newestLanded.resize(chains.size());
  for (size_t chain = 0; chain < attempts.size(); ++chain) {
    const Attempts& a = attempts[chain];
    // Delivered on 1 and failed on 2 compares 1 >= 2 and gives 0. Delivered and failed both on 2
    // gives 1, since a landing wins within the same attempt.
    newestLanded[chain] = a.highestLanding && *a.highestLanding >= a.highestAttempt;
  }
  return newestLanded;
}

DeliveryKeySet ReceiptJournal::chainsWhoseNewestAttemptLanded() const {
  const Impl& d = *impl_;
  const std::vector<uint8_t>& landed = d.landedFlags();
  DeliveryKeySet out;
  out.reserve(landed.size());
  for (uint32_t chain = 0; chain < landed.size(); ++chain) {
    if (landed[chain]) {
      out.insert(DeliveryKey{std::string(d.artifactId(chain)), std::string(d.profileId(chain))});
    }
  }
  return out;
}

bool ReceiptJournal::newestAttemptLanded(std::string_view artifactId,
                                         std::string_view profileId) const {
  const Impl& d = *impl_;
  const uint32_t chain = d.findChain(artifactId, profileId);
  // The kNone test guards the index: an unknown pair has no flag to read and answers false.
  return chain != Impl::kNone && d.landedFlags()[chain] != 0;
}

std::expected<std::vector<OutboxEntry>, DeliveryError> ReceiptJournal::outbox(
    const std::vector<std::string>& artifactIds) const {
  const Impl& d = *impl_;
  std::vector<OutboxEntry> out;
  const std::vector<Owed> entries = owedEntries(d, artifactIds);
  out.reserve(entries.size());
  for (const Owed& e : entries) {
    if (e.chain == Impl::kNone) {
      out.push_back(OutboxEntry{artifactIds[e.artifact], std::nullopt, OutboxReason::neverAttempted,
                                std::nullopt});
      continue;
    }
    // A chain entry has a real row, either its open intent or its latest failure. If that receipt
    // cannot be built, the entries gathered so far are dropped and the error is returned.
    auto receipt = d.materialise(e.row);
    if (!receipt) return std::unexpected(std::move(receipt).error());
    out.push_back(OutboxEntry{std::string(d.artifactId(e.chain)), std::string(d.profileId(e.chain)),
                              e.reason, std::move(*receipt)});
  }
  return out;
}

std::unordered_set<std::string> ReceiptJournal::deliveredArtifactIds() const {
  const Impl& d = *impl_;
  std::unordered_set<std::string> out;
  for (const Row& r : d.rows) {
    if (r.status == DeliveryStatus::delivered) out.emplace(d.artifactId(r.chain));
  }
  // An artifact delivered under one profile but still owed under another is taken out again. The
  // empty id list rules out neverAttempted entries, so e.chain is a real index here.
  for (const Owed& e : owedEntries(d, {})) out.erase(std::string(d.artifactId(e.chain)));
  return out;
}

}  // namespace klovi::delivery
