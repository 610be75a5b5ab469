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
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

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
      if (name.empty()) {
        emptyIndex_ = size_;
      } else {
        size_t slot = slotOf(name);
        while (slots_[slot] != 0) slot = (slot + 1) % kSlots;
        slots_[slot] = static_cast<uint8_t>(size_ + 1);
      }
      ++size_;
    }
  }

  constexpr size_t size() const { return size_; }
  constexpr std::string_view name(size_t index) const { return names_[index]; }

  // The index of `key`, or nothing when the table does not hold it.
  constexpr std::optional<size_t> find(std::string_view key) const {
    if (key.empty()) return emptyIndex_;
    for (size_t slot = slotOf(key);; slot = (slot + 1) % kSlots) {
      const uint8_t entry = slots_[slot];
      if (entry == 0) return std::nullopt;
      if (names_[entry - 1] == key) return entry - 1;
    }
  }

 private:
  static constexpr size_t kSlots = 128;  // at most half full

  // Length, first and last byte: enough to tell record keys apart.
  static constexpr size_t slotOf(std::string_view key) {
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    return (key.size() * 131 + first * 31 + last * 7) % kSlots;
  }

  std::array<std::string_view, kMaxKeys> names_{};
  size_t size_ = 0;
  std::array<uint8_t, kSlots> slots_{};  // index + 1, 0 for empty
  std::optional<size_t> emptyIndex_;
};

}  // namespace klovi::json
