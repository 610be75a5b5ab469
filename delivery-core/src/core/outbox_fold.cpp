/*
 * Derives delivery state from a flat list of receipts, where a chain is the set of receipts
 * sharing one artifact id and one profile id. The folds keep nothing between calls: they scan the
 * list they are given, and position in it decides which line is later unless timestamps or attempt
 * numbers are compared. Folds over all chains number them through ChainIndex and hold per-chain
 * facts in vectors indexed by that number. The outbox merges three sources, open intents, failed
 * latest lines and artifacts without a receipt, into one sorted list.
 */
#include "klovi/delivery/core/outbox_fold.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/fold_index.h"

namespace klovi::delivery {

namespace {

using internal::ChainIndex;
using internal::kNoPosition;
using internal::PositionTable;

bool inChain(const DeliveryReceipt& receipt, std::string_view artifactId,
             std::string_view profileId) {
  return receipt.artifactId == artifactId && receipt.profileId == profileId;
}

// Scans from the end, so among several landings the last one in the list wins, whatever its
// attempt number or time. With delivered lines for attempts 1 and 2, a notBefore of 2 finds
// attempt 2 and a notBefore of 3 finds nothing. The pointer refers into `receipts` and is good
// only while that vector is unchanged.
const DeliveryReceipt* findDelivered(std::string_view artifactId, std::string_view profileId,
                                     std::optional<int64_t> notBefore,
                                     const std::vector<DeliveryReceipt>& receipts) {
  for (auto it = receipts.rbegin(); it != receipts.rend(); ++it) {
    if (it->status != DeliveryStatus::delivered || !inChain(*it, artifactId, profileId)) continue;
    if (notBefore && it->attempt < *notBefore) continue;
    return &*it;
  }
  return nullptr;
}

// Whether a terminal line anywhere in the list carries an intent's
// receipt_id. The router writes the closing line right after its intent
// unless another process appended in between, so the neighbour answers
// almost every question and the table of all terminal ids is built only
// when one is needed.
class ClosedIds {
 public:
  // Keeps a reference, not a copy: the list must outlive this object and stay unchanged, since the
  // table stores positions in it.
  explicit ClosedIds(const std::vector<DeliveryReceipt>& receipts) : receipts_(receipts) {}

  bool closed(size_t intent) {
    const std::string& id = receipts_[intent].receiptId;
    if (intent + 1 < receipts_.size() && receipts_[intent + 1].isTerminal() &&
        receipts_[intent + 1].receiptId == id) {
      return true;
    }
    if (!table_) build();
    return table_->find(internal::hashText(id), [&](uint32_t position) {
      return receipts_[position].receiptId == id;
    }) != kNoPosition;
  }

 private:
  void build() {
    table_.emplace(receipts_.size());
    for (size_t i = 0; i < receipts_.size(); ++i) {
      const DeliveryReceipt& r = receipts_[i];
      if (!r.isTerminal()) continue;
      // The callback compares the ids in full, so two different ids that share a hash are not
      // taken for one.
      table_->findOrInsert(
          internal::hashText(r.receiptId), static_cast<uint32_t>(i),
          [&](uint32_t position) { return receipts_[position].receiptId == r.receiptId; });
    }
  }

  const std::vector<DeliveryReceipt>& receipts_;
  std::optional<PositionTable> table_;
};

// The pointers refer into `receipts`, so the caller must keep the list alive and unmodified while
// using them.
std::vector<const DeliveryReceipt*> openIntentPointers(
    const std::vector<DeliveryReceipt>& receipts) {
  ClosedIds closed(receipts);
  std::vector<const DeliveryReceipt*> open;
  for (size_t i = 0; i < receipts.size(); ++i) {
    if (receipts[i].status == DeliveryStatus::intent && !closed.closed(i)) {
      open.push_back(&receipts[i]);
    }
  }
  return open;
}

// Per chain, the position of its latest terminal line (kNoPosition for a
// chain of intents only), and the chains in the order of their first
// terminal line, so that whatever consumes them is deterministic.
struct LatestTerminal {
  std::vector<uint32_t> latest;
  std::vector<uint32_t> order;
};

// Numbers every receipt's chain and gathers the latest terminal lines in the
// same pass; `visit(position, chain)` sees each receipt on the way.
template <typename Visit>
LatestTerminal latestTerminal(const std::vector<DeliveryReceipt>& receipts, ChainIndex& chains,
                              Visit&& visit) {
  LatestTerminal out;
  out.latest.reserve(receipts.size());
  for (size_t i = 0; i < receipts.size(); ++i) {
    const uint32_t chain = chains.number(i);
    // Chain numbers start at 0 and rise by one, so a number equal to the vector's size means a
    // chain seen for the first time. Chains A, A, B get 0, 0, 1; at B the size is 1 and slot 1 is
    // added. This happens before the terminal test so that a chain of intents still has its slot.
    if (chain == out.latest.size()) out.latest.push_back(kNoPosition);
    visit(i, chain);
    const DeliveryReceipt& r = receipts[i];
    if (!r.isTerminal()) continue;
    uint32_t& stored = out.latest[chain];
    // A chain enters `order` once, at its first terminal line; later lines only move `stored`.
    // Terminal lines timed 10, 20, 15 leave the position of the 20.
    if (stored == kNoPosition) {
      out.order.push_back(chain);
      stored = static_cast<uint32_t>(i);
    } else if (r.attemptedAt >= receipts[stored].attemptedAt) {
      stored = static_cast<uint32_t>(i);  // the later line wins a tie
    }
  }
  return out;
}

// The minimum start value lets the first receipt set highestAttempt whatever its number;
// highestLanding stays empty until a delivered line is seen.
struct ChainAttempts {
  int64_t highestAttempt = std::numeric_limits<int64_t>::min();
  std::optional<int64_t> highestLanding;
};

// A delivered line raises both fields, so this holds exactly when the highest attempt number has a
// landing. Attempt 1 delivered and attempt 2 failed gives 2 against 1: not landed. A chain with no
// receipts is not landed either.
bool newestLanded(const ChainAttempts& chain) {
  return chain.highestLanding && *chain.highestLanding >= chain.highestAttempt;
}

// Intents count too: an intent for attempt 3 raises highestAttempt at once, and the chain stops
// being landed until a delivered line carries 3 or more.
void account(ChainAttempts& chain, const DeliveryReceipt& r) {
  chain.highestAttempt = std::max(chain.highestAttempt, r.attempt);
  if (r.status == DeliveryStatus::delivered) {
    chain.highestLanding = std::max(chain.highestLanding.value_or(r.attempt), r.attempt);
  }
}

DeliveryKey keyOf(const DeliveryReceipt& receipt) {
  return DeliveryKey{receipt.artifactId, receipt.profileId};
}

}  // namespace

std::size_t DeliveryKeyHash::operator()(const DeliveryKey& key) const noexcept {
  return static_cast<std::size_t>(internal::hashChain(key.artifactId, key.profileId));
}

std::string_view rawValue(OutboxReason reason) {
  switch (reason) {
    case OutboxReason::failed:
      return "failed";
    case OutboxReason::neverAttempted:
      return "never_attempted";
    case OutboxReason::interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumerators, which then reads as failed.
  return "failed";
}

std::optional<OutboxReason> parseOutboxReason(std::string_view text) {
  // Matching goes through rawValue(), so the spellings live in one place. A new reason must be
  // added to this list as well as to the switch, or its text will not parse.
  for (auto reason :
       {OutboxReason::failed, OutboxReason::neverAttempted, OutboxReason::interrupted}) {
    if (rawValue(reason) == text) return reason;
  }
  return std::nullopt;
}

std::vector<DeliveryReceipt> OutboxFold::terminal(const std::vector<DeliveryReceipt>& receipts) {
  std::vector<DeliveryReceipt> out;
  for (const auto& r : receipts) {
    if (r.isTerminal()) out.push_back(r);
  }
  return out;
}

// Lists each unclosed intent, several for one chain if they exist, even where the chain has landed
// under another receipt id. outbox() is stricter on both points.
std::vector<DeliveryReceipt> OutboxFold::openIntents(const std::vector<DeliveryReceipt>& receipts) {
  std::vector<DeliveryReceipt> out;
  for (const DeliveryReceipt* r : openIntentPointers(receipts)) out.push_back(*r);
  return out;
}

std::vector<DeliveryReceipt> OutboxFold::attempts(std::string_view artifactId,
                                                  std::string_view profileId,
                                                  const std::vector<DeliveryReceipt>& receipts) {
  std::vector<DeliveryReceipt> out;
  for (const auto& r : receipts) {
    if (inChain(r, artifactId, profileId)) out.push_back(r);
  }
  return out;
}

std::optional<DeliveryReceipt> OutboxFold::deliveredReceipt(
    std::string_view artifactId, std::string_view profileId,
    const std::vector<DeliveryReceipt>& receipts) {
  const DeliveryReceipt* found = findDelivered(artifactId, profileId, std::nullopt, receipts);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<DeliveryReceipt> OutboxFold::deliveredReceipt(
    std::string_view artifactId, std::string_view profileId, int64_t notBefore,
    const std::vector<DeliveryReceipt>& receipts) {
  const DeliveryReceipt* found = findDelivered(artifactId, profileId, notBefore, receipts);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::unordered_map<DeliveryKey, DeliveryReceipt, DeliveryKeyHash> OutboxFold::latestByKey(
    const std::vector<DeliveryReceipt>& receipts) {
  ChainIndex chains(receipts);
  const LatestTerminal latest = latestTerminal(receipts, chains, [](size_t, uint32_t) {});
  std::unordered_map<DeliveryKey, DeliveryReceipt, DeliveryKeyHash> out;
  out.reserve(latest.order.size());
  for (uint32_t chain : latest.order) {
    // A chain joins `order` in the same step that sets its latest position, so this index is never
    // kNoPosition. Chains made only of intents are absent from the result.
    const DeliveryReceipt& receipt = receipts[latest.latest[chain]];
    out.emplace(keyOf(receipt), receipt);
  }
  return out;
}

bool OutboxFold::newestAttemptLanded(std::string_view artifactId, std::string_view profileId,
                                     const std::vector<DeliveryReceipt>& receipts) {
  ChainAttempts chain;
  for (const auto& r : receipts) {
    if (inChain(r, artifactId, profileId)) account(chain, r);
  }
  return newestLanded(chain);
}

DeliveryKeySet OutboxFold::chainsWhoseNewestAttemptLanded(
    const std::vector<DeliveryReceipt>& receipts) {
  ChainIndex chains(receipts);
  std::vector<ChainAttempts> attempts;
  for (size_t i = 0; i < receipts.size(); ++i) {
    const uint32_t chain = chains.number(i);
    if (chain == attempts.size()) attempts.emplace_back();
    account(attempts[chain], receipts[i]);
  }
  DeliveryKeySet out;
  out.reserve(chains.chainCount());
  for (uint32_t chain = 0; chain < chains.chainCount(); ++chain) {
    // Any receipt of the chain would give the same key, as the chain is defined by those two ids;
    // the first one is simply at hand.
    if (newestLanded(attempts[chain])) out.insert(keyOf(chains.firstOf(chain)));
  }
  return out;
}

std::vector<OutboxEntry> OutboxFold::outbox(const std::vector<DeliveryReceipt>& receipts,
                                            const std::vector<std::string>& artifactIds) {
  // The fold runs over whole ledgers: chains are numbered once, and every
  // question after that is an array lookup.
  ChainIndex chains(receipts);
  std::vector<uint8_t> landed;
  // The callback runs for each receipt, terminal or not, and adds a chain's flag on first sight,
  // so `landed` ends with one flag per chain.
  const LatestTerminal latest = latestTerminal(receipts, chains, [&](size_t i, uint32_t chain) {
    if (chain == landed.size()) landed.push_back(0);
    if (receipts[i].status == DeliveryStatus::delivered) landed[chain] = 1;
  });

  std::vector<OutboxEntry> entries;
  // Must come after the pass above, which numbers the chains: chainCount() and the chainOf()
  // lookups below rely on it.
  std::vector<uint8_t> owed(chains.chainCount(), 0);
  ClosedIds closed(receipts);
  for (size_t i = 0; i < receipts.size(); ++i) {
    const DeliveryReceipt& r = receipts[i];
    if (r.status != DeliveryStatus::intent) continue;
    const uint32_t chain = chains.chainOf(i);
    // Only the first open intent of a chain counts, and a landing anywhere
    // settles the chain.
    if (owed[chain] || landed[chain] || closed.closed(i)) continue;
    // Also keeps the chain out of the failed pass below. If attempt 1 failed and the intent of
    // attempt 2 is still open, the chain is reported once, as interrupted.
    owed[chain] = 1;
    entries.push_back(OutboxEntry{r.artifactId, r.profileId, OutboxReason::interrupted, r});
  }

  for (uint32_t chain : latest.order) {
    const DeliveryReceipt& last = receipts[latest.latest[chain]];
    // A landing outweighs a later failure: delivered at 10 and failed at 20 gives no entry. Chains
    // whose latest terminal line has a status other than failed are left out as well.
    if (landed[chain] || owed[chain] || last.status != DeliveryStatus::failed) continue;
    entries.push_back(OutboxEntry{last.artifactId, last.profileId, OutboxReason::failed, last});
  }

  // An artifact counts as attempted once any receipt names it, an intent included and whatever the
  // profile. Scanning one receipt per chain is enough, since the whole chain shares its artifact
  // id. Entries added here have no profile, and an id repeated in artifactIds gets an entry each
  // time.
  if (!artifactIds.empty()) {
    PositionTable seen(chains.chainCount());
    for (uint32_t chain = 0; chain < chains.chainCount(); ++chain) {
      const std::string& id = chains.firstOf(chain).artifactId;
      seen.findOrInsert(internal::hashText(id), chain,
                        [&](uint32_t other) { return chains.firstOf(other).artifactId == id; });
    }
    for (const auto& id : artifactIds) {
      const bool attempted = seen.find(internal::hashText(id), [&](uint32_t chain) {
        return chains.firstOf(chain).artifactId == id;
      }) != kNoPosition;
      if (!attempted) {
        entries.push_back(
            OutboxEntry{id, std::nullopt, OutboxReason::neverAttempted, std::nullopt});
      }
    }
  }

  // A missing profile compares as empty text and so sorts first within its artifact. Being stable,
  // the sort keeps entries with equal keys in the order they were added.
  std::stable_sort(entries.begin(), entries.end(), [](const OutboxEntry& a, const OutboxEntry& b) {
    if (a.artifactId != b.artifactId) return a.artifactId < b.artifactId;
    const std::string_view pa = a.profileId ? std::string_view(*a.profileId) : std::string_view();
    const std::string_view pb = b.profileId ? std::string_view(*b.profileId) : std::string_view();
    return pa < pb;
  });
  return entries;
}

std::unordered_set<std::string> OutboxFold::deliveredArtifactIds(
    const std::vector<DeliveryReceipt>& receipts) {
  std::unordered_set<std::string> out;
  for (const auto& r : receipts) {
    if (r.status == DeliveryStatus::delivered) out.insert(r.artifactId);
  }
  // One unsettled chain removes the whole artifact: delivered to one profile but failed for
  // another, it is not in the result. The empty id list is enough here, because a never-attempted
  // artifact has no delivered line to begin with.
  for (const auto& entry : outbox(receipts, {})) out.erase(entry.artifactId);
  return out;
}

}  // namespace klovi::delivery
