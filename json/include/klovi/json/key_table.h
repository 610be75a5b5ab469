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
      byLength_[bucketOf(name.size())] |= uint64_t{1} << size_;
      ++size_;
    }
  }

  constexpr size_t size() const { return size_; }
  constexpr std::string_view name(size_t index) const { return names_[index]; }

  // The index of `key`, or nothing when the table does not hold it.
  // A lookup is made for every member of every ledger line: it looks only
  // at the names of the key's length, first by their leading word, and
  // compares the rest only where that word matches.
  constexpr std::optional<size_t> find(std::string_view key) const {
    uint64_t candidates = byLength_[bucketOf(key.size())];
    if (candidates == 0) return std::nullopt;
    const uint64_t head = leadingWord(key);
    while (candidates != 0) {
      const auto index = static_cast<size_t>(std::countr_zero(candidates));
      candidates &= candidates - 1;
      if (heads_[index] != head) continue;
      // Up to eight bytes the word holds the whole key.
      if (key.size() <= 8) return index;
      // Below kLongKey the bucket holds names of the key's length alone.
      const std::string_view name = names_[index];
      if ((key.size() < kLongKey || name.size() == key.size()) &&
          sameTail(name.data(), key.data(), key.size())) {
        return index;
      }
    }
    return std::nullopt;
  }

 private:
  // Names of this many bytes or more share a bucket.
  static constexpr size_t kLongKey = 32;

  static constexpr size_t bucketOf(size_t length) { return length < kLongKey ? length : kLongKey; }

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
  std::array<uint64_t, kLongKey + 1> byLength_{};  // bit i: names_[i] is in the bucket
};

}  // namespace klovi::json
