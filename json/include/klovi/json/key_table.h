// KeyTable: a fixed set of object keys, each with its index, for readers
// that file an object's members into slots in one walk (Node::fileMembers)
// instead of looking every key up by name.
//
// Built at compile time (declare tables constexpr), so a table is ready
// even for code that runs during static initialization.
//
// Threading: immutable; any thread may use it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>

namespace klovi::json {

class KeyTable {
 public:
  static constexpr size_t kMaxKeys = 64;

  // Requires: at most kMaxKeys names, no name twice (checked when the table
  // is built at compile time). The names' bytes must outlive the table
  // (string literals do).
  constexpr KeyTable(std::initializer_list<std::string_view> names) {
    if (names.size() > kMaxKeys) throw "a KeyTable holds at most 64 keys";
    for (std::string_view name : names) {
      for (size_t i = 0; i < size_; ++i) {
        if (names_[i] == name) throw "a KeyTable holds each key once";
      }
      names_[size_] = name;
      heads_[size_] = leadingWord(name);
      size_t slot = slotOf(heads_[size_], name.size());
      while (slots_[slot] != 0) slot = (slot + 1) % kSlots;
      slots_[slot] = static_cast<uint8_t>(size_ + 1);
      ++size_;
    }
  }

  constexpr size_t size() const { return size_; }
  constexpr std::string_view name(size_t index) const { return names_[index]; }

  // The index of `key`, or nothing when the table does not hold it.
  // A lookup is made for every member of every ledger line: it hashes the
  // key's leading word and length to a slot and compares the names from
  // there on until an empty slot, which is nearly always the first or the
  // second, so the lookup takes no branch it cannot predict.
  constexpr std::optional<size_t> find(std::string_view key) const {
    const uint64_t head = leadingWord(key);
    for (size_t slot = slotOf(head, key.size());; slot = (slot + 1) % kSlots) {
      const uint8_t filed = slots_[slot];
      if (filed == 0) return std::nullopt;
      const size_t index = filed - 1u;
      const std::string_view name = names_[index];
      // Up to eight bytes the word and the length hold the whole key.
      if (heads_[index] == head && name.size() == key.size() &&
          (key.size() <= 8 || sameTail(name.data(), key.data(), key.size()))) {
        return index;
      }
    }
  }

 private:
  // At most a quarter full, so probes stay short and always end.
  static constexpr size_t kSlots = 4 * kMaxKeys;

  static constexpr size_t slotOf(uint64_t head, size_t length) {
    return static_cast<size_t>(((head + length) * 0x9E3779B97F4A7C15ull) >> 56) % kSlots;
  }

  // Little-endian loads, also in constant evaluation.
  template <typename Word>
  static constexpr Word load(const char* bytes) {
    if (std::is_constant_evaluated()) {
      Word word = 0;
      for (size_t i = 0; i < sizeof(Word); ++i) {
        word |= Word{static_cast<unsigned char>(bytes[i])} << (8 * i);
      }
      return word;
    }
    static_assert(std::endian::native == std::endian::little);
    Word word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
  }

  // The first eight bytes; below eight bytes, every byte (the 4-byte halves
  // overlapping from four bytes on).
  static constexpr uint64_t leadingWord(std::string_view key) {
    const char* p = key.data();
    const size_t n = key.size();
    if (n >= 8) return load<uint64_t>(p);
    if (n >= 4) return load<uint32_t>(p) | uint64_t{load<uint32_t>(p + n - 4)} << 32;
    uint64_t word = 0;
    for (size_t i = 0; i < n; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return word;
  }

  // Whether the bytes after the first eight agree, in whole words, the last
  // one overlapping the one before it. Requires: n > 8.
  static constexpr bool sameTail(const char* a, const char* b, size_t n) {
    if (n > 16) {
      for (size_t i = 8; i + 8 < n; i += 8) {
        if (load<uint64_t>(a + i) != load<uint64_t>(b + i)) return false;
      }
    }
    return load<uint64_t>(a + n - 8) == load<uint64_t>(b + n - 8);
  }

  std::array<std::string_view, kMaxKeys> names_{};
  std::array<uint64_t, kMaxKeys> heads_{};
  size_t size_ = 0;
  std::array<uint8_t, kSlots> slots_{};  // 1 + the index of the name filed there; 0: empty
};

}  // namespace klovi::json
