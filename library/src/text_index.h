// An index from texts to entries kept elsewhere, for the folds that look up
// one key per ledger line. Each slot holds the key's hash beside the entry,
// and slots lie in one array probed in order, so a lookup reads one or two
// neighbouring slots and reaches an entry only when the hashes agree: with
// a hundred thousand keys, a node-based map misses the cache on every
// lookup. Private to the library.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace klovi::library::internal {

template <typename Entry>
class TextIndex {
 public:
  // The entry filed under `key`, or null. `keyOf(entry)` gives an entry's
  // key.
  template <typename KeyOf>
  Entry* find(std::string_view key, KeyOf&& keyOf) const {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(key);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.entry == nullptr) return nullptr;
      if (slot.hash == hash && keyOf(*slot.entry) == key) return slot.entry;
    }
  }

  // The entry filed under `key`; when there is none, `make()` is called for
  // a new one, which is filed under `key` with a single hash and probe.
  // Requires: `make()` gives an entry whose key is `key`, and that stays in
  // place while the index is used.
  template <typename KeyOf, typename Make>
  Entry& findOrAdd(std::string_view key, KeyOf&& keyOf, Make&& make) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::size_t hash = std::hash<std::string_view>{}(key);
    std::size_t i = hash & mask();
    for (;; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.entry == nullptr) break;
      if (slot.hash == hash && keyOf(*slot.entry) == key) return *slot.entry;
    }
    Entry* made = make();
    slots_[i] = {hash, made};
    ++used_;
    return *made;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    Entry* entry = nullptr;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  void place(std::size_t hash, Entry* entry) {
    std::size_t i = hash & mask();
    while (slots_[i].entry != nullptr) i = (i + 1) & mask();
    slots_[i] = {hash, entry};
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.entry != nullptr) place(slot.hash, slot.entry);
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace klovi::library::internal
