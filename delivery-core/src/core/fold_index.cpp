#include "core/fold_index.h"

#include <bit>
#include <cstring>

namespace klovi::delivery::internal {

namespace {

// Exact byte equality, inlined: ids are short, and a call to memcmp per
// comparison costs more than the comparison.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

uint64_t hashText(std::string_view text) {
  // Word at a time: the fold hashes every line of a ledger.
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 29);
}

uint64_t hashChain(std::string_view artifactId, std::string_view profileId) {
  const uint64_t a = hashText(artifactId);
  const uint64_t h = (a ^ (hashText(profileId) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2))) *
                     0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 31);
}

PositionTable::PositionTable(size_t capacity)
    : slots_(std::bit_ceil(capacity * 2 < 16 ? size_t{16} : capacity * 2), 0) {
  mask_ = slots_.size() - 1;
}

ChainIndex::ChainIndex(const std::vector<DeliveryReceipt>& receipts)
    : receipts_(&receipts), table_(receipts.size()), chainOf_(receipts.size()) {}

uint32_t ChainIndex::number(size_t position) {
  const std::vector<DeliveryReceipt>& receipts = *receipts_;
  const DeliveryReceipt& r = receipts[position];
  // The lines of one attempt usually stand together (an intent, then the
  // line that closes it): a neighbour of the same chain spares the lookup.
  if (position > 0 && sameText(r.artifactId, receipts[position - 1].artifactId) &&
      sameText(r.profileId, receipts[position - 1].profileId)) {
    return chainOf_[position] = chainOf_[position - 1];
  }
  const auto next = static_cast<uint32_t>(first_.size());
  const uint32_t found =
      table_.findOrInsert(hashChain(r.artifactId, r.profileId), next, [&](uint32_t chain) {
        const DeliveryReceipt& first = receipts[first_[chain]];
        return sameText(first.artifactId, r.artifactId) && sameText(first.profileId, r.profileId);
      });
  if (found != kNoPosition) return chainOf_[position] = found;
  first_.push_back(static_cast<uint32_t>(position));
  return chainOf_[position] = next;
}

}  // namespace klovi::delivery::internal
