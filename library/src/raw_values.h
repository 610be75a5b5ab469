// Enumerations written as fixed words: one table of (value, word) pairs per
// enumeration, read both ways. Private to the library.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace klovi::library::internal {

template <typename E>
using RawTable = std::pair<E, std::string_view>;

// The word of `value` in `table` (empty when the table lacks it).
template <typename E, std::size_t N>
std::string_view rawOf(const RawTable<E> (&table)[N], E value) {
  for (const auto& [candidate, text] : table) {
    if (candidate == value) return text;
  }
  return {};
}

// The value whose word is exactly `raw`; none for any other text.
template <typename E, std::size_t N>
std::optional<E> parseRaw(const RawTable<E> (&table)[N], std::string_view raw) {
  for (const auto& [value, text] : table) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

}  // namespace klovi::library::internal
