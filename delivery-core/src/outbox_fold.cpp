/*
 * Works out, from a flat list of delivery receipts, what has landed and what is still owed.
 * Receipts sharing an artifact id and a profile id form a chain, and an intent stays open until a
 * terminal receipt with the same receipt id turns up. List order matters, because later lines win
 * ties and searches for a delivery run from the end. Each call folds the list afresh and keeps
 * nothing; helpers pass views and pointers into the caller's list, while OutboxFold results own
 * their data. deliveredArtifactIds builds on outbox, so a change to what counts as owed alters
 * both.
 */
#include "klovi/delivery/outbox_fold.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

namespace klovi::delivery {

namespace {

// A chain key that borrows its texts from receipts of the caller's list,
// which outlives every fold call; saves two string copies per line.
struct ViewKey {
  std::string_view artifactId;
  std::string_view profileId;

  friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

// A quick hash over 8-byte words: receipt and profile ids are short ASCII
// texts, and the fold hashes each line a few times, so this is hot.
std::uint64_t hashText(std::string_view text) {
  // Seeding with the length separates texts that differ only in trailing zero bytes, which the
  // zero-filled tail would otherwise make equal. An 11-byte text takes one full word in the loop
  // and leaves 3 bytes for the tail.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, text.data() + i, text.size() - i);
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 29);
}

// Mixes the two hashes unevenly, so swapping the ids normally changes the result and equal ids do
// not cancel out as under a plain xor.
std::size_t hashPair(std::string_view artifactId, std::string_view profileId) {
  const std::uint64_t a = hashText(artifactId);
  return static_cast<std::size_t>(
      a ^ (hashText(profileId) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2)));
}

struct ViewKeyHash {
  std::size_t operator()(const ViewKey& key) const noexcept {
    return hashPair(key.artifactId, key.profileId);
  }
};

struct TextHash {
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(hashText(text));
  }
};

using TextSet = std::unordered_set<std::string_view, TextHash>;

// The key views the receipt's own strings, so the receipt must outlive it; never pass a temporary.
ViewKey keyOf(const DeliveryReceipt& receipt) { return {receipt.artifactId, receipt.profileId}; }

bool inChain(const DeliveryReceipt& receipt, std::string_view artifactId,
             std::string_view profileId) {
  return receipt.artifactId == artifactId && receipt.profileId == profileId;
}

// Walks from the end, so the result is the last matching line in the list, whatever its
// attemptedAt. The bound is inclusive: with notBefore 3, attempt 3 qualifies and attempt 2 is
// passed over. The pointer refers into receipts, and null means no match.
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

// Closing ids are gathered in a first pass, so an intent counts as closed even when its terminal
// line comes before it in the list.
std::vector<const DeliveryReceipt*> openIntentPointers(
    const std::vector<DeliveryReceipt>& receipts) {
  TextSet closed;
  closed.reserve(receipts.size());
  for (const auto& r : receipts) {
    if (r.isTerminal()) closed.insert(r.receiptId);
  }
  std::vector<const DeliveryReceipt*> open;
  for (const auto& r : receipts) {
    if (r.status == DeliveryStatus::intent && !closed.contains(r.receiptId)) open.push_back(&r);
  }
  return open;
}

// latestByKey with chains kept in the order of their first terminal line, so
// that whatever consumes it is deterministic.
std::vector<std::pair<ViewKey, const DeliveryReceipt*>> latestTerminalInOrder(
    const std::vector<DeliveryReceipt>& receipts) {
  std::vector<std::pair<ViewKey, const DeliveryReceipt*>> latest;
  std::unordered_map<ViewKey, std::size_t, ViewKeyHash> index;
  index.reserve(receipts.size() / 2);
  for (const auto& r : receipts) {
    if (!r.isTerminal()) continue;
    auto [it, inserted] = index.try_emplace(keyOf(r), latest.size());
    if (inserted) {
      latest.emplace_back(keyOf(r), &r);
      continue;
    }
    const DeliveryReceipt*& stored = latest[it->second].second;
    // The later line wins a tie.
    if (r.attemptedAt >= stored->attemptedAt) stored = &r;
  }
  return latest;
}

struct ChainAttempts {
  int64_t highestAttempt = std::numeric_limits<int64_t>::min();
  std::optional<int64_t> highestLanding;
};

// The highest landing cannot exceed the highest attempt, as account feeds both from the same
// receipts, so this tests equality. Attempt 1 delivered and attempt 2 failed gives 1 >= 2, false;
// a chain without a landing is false too.
bool newestLanded(const ChainAttempts& chain) {
  return chain.highestLanding && *chain.highestLanding >= chain.highestAttempt;
}

void account(ChainAttempts& chain, const DeliveryReceipt& r) {
  chain.highestAttempt = std::max(chain.highestAttempt, r.attempt);
  if (r.status == DeliveryStatus::delivered) {
    chain.highestLanding = std::max(chain.highestLanding.value_or(r.attempt), r.attempt);
  }
}

}  // namespace

std::size_t DeliveryKeyHash::operator()(const DeliveryKey& key) const noexcept {
  return hashPair(key.artifactId, key.profileId);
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
  return "failed";
}

std::optional<OutboxReason> parseOutboxReason(std::string_view text) {
  // Comparing through rawValue keeps one spelling for both directions. The match is exact, and a
  // new reason must join this list before it can be parsed.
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
  std::unordered_map<DeliveryKey, DeliveryReceipt, DeliveryKeyHash> out;
  for (const auto& [key, receipt] : latestTerminalInOrder(receipts)) {
    // The key texts are copied into owned strings because the returned map may outlive receipts.
    out.emplace(DeliveryKey{std::string(key.artifactId), std::string(key.profileId)}, *receipt);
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

// Gives the same answer per chain as newestAttemptLanded, but in one pass over the list for all
// chains together.
DeliveryKeySet OutboxFold::chainsWhoseNewestAttemptLanded(
    const std::vector<DeliveryReceipt>& receipts) {
  std::unordered_map<ViewKey, ChainAttempts, ViewKeyHash> chains;
  chains.reserve(receipts.size() / 2);
  for (const auto& r : receipts) account(chains[keyOf(r)], r);
  DeliveryKeySet out;
  for (const auto& [key, chain] : chains) {
    if (newestLanded(chain)) {
      out.insert(DeliveryKey{std::string(key.artifactId), std::string(key.profileId)});
    }
  }
  return out;
}

std::vector<OutboxEntry> OutboxFold::outbox(const std::vector<DeliveryReceipt>& receipts,
                                            const std::vector<std::string>& artifactIds) {
  // One pass gathers, per chain, whether it landed anywhere and its latest
  // terminal line; the fold runs over whole ledgers, so every extra pass and
  // hash lookup per line shows.
  struct Chain {
    // Set by any delivered line and never reset, so a later failure does not undo it.
    bool landed = false;
    const DeliveryReceipt* latest = nullptr;
  };
  std::unordered_map<ViewKey, Chain, ViewKeyHash> chains;
  chains.reserve(receipts.size() / 2);
  std::vector<const ViewKey*> terminalOrder;  // chains by their first terminal line
  TextSet closed;
  closed.reserve(receipts.size());
  for (const auto& r : receipts) {
    if (!r.isTerminal()) continue;
    closed.insert(r.receiptId);
    auto [it, inserted] = chains.try_emplace(keyOf(r));
    Chain& chain = it->second;
    if (inserted || chain.latest == nullptr) {
      // Pointing at a key inside the map is sound because unordered_map keeps element addresses
      // through a rehash and nothing is erased here.
      terminalOrder.push_back(&it->first);
      chain.latest = &r;
    } else if (r.attemptedAt >= chain.latest->attemptedAt) {
      chain.latest = &r;  // the later line wins a tie
    }
    if (r.status == DeliveryStatus::delivered) chain.landed = true;
  }
  const auto landed = [&](const ViewKey& key) {
    const auto it = chains.find(key);
    return it != chains.end() && it->second.landed;
  };

  std::vector<OutboxEntry> entries;
  std::unordered_set<ViewKey, ViewKeyHash> owed;
  for (const auto& r : receipts) {
    if (r.status != DeliveryStatus::intent || closed.contains(r.receiptId)) continue;
    const ViewKey key = keyOf(r);
    // One entry per chain, made from its first open intent in the list; a delivery anywhere in the
    // chain, even under another receipt id, settles it.
    if (owed.contains(key) || landed(key)) continue;
    owed.insert(key);
    entries.push_back(OutboxEntry{r.artifactId, r.profileId, OutboxReason::interrupted, r});
  }

  // A chain is owed as failed when it never landed and its latest terminal line failed. Chains
  // already listed as interrupted are skipped, so none appears under both reasons.
  for (const ViewKey* key : terminalOrder) {
    const Chain& chain = chains.at(*key);
    if (chain.landed || chain.latest->status != DeliveryStatus::failed) continue;
    if (owed.contains(*key)) continue;
    const DeliveryReceipt& latest = *chain.latest;
    entries.push_back(
        OutboxEntry{latest.artifactId, latest.profileId, OutboxReason::failed, latest});
  }

  // An empty artifactIds asks for no never-attempted entries. An id with any receipt at all, even
  // a lone intent, counts as seen.
  if (!artifactIds.empty()) {
    TextSet seen;
    seen.reserve(receipts.size() / 2);
    for (const auto& r : receipts) seen.insert(r.artifactId);
    for (const auto& id : artifactIds) {
      if (seen.contains(id)) continue;
      entries.push_back(OutboxEntry{id, std::nullopt, OutboxReason::neverAttempted, std::nullopt});
    }
  }

  // Orders by artifact id, then profile id; a missing profile compares as an empty text and so
  // comes first.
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
  // An artifact delivered to one profile but still owed to another is taken out again: landed on
  // p1 and failed on p2 means absent. Passing no ids is enough, since an artifact without receipts
  // cannot be in the set.
  for (const auto& entry : outbox(receipts, {})) out.erase(entry.artifactId);
  return out;
}

}  // namespace klovi::delivery
