// Text helpers shared by the records of this module: canonical equivalence
// (the equality of texts in records) and UTF-8 scalar walking.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::delivery::internal {

// Whether two UTF-8 texts are canonically equivalent (equal NFC forms).
// Texts that are not valid UTF-8 are equal only byte for byte.
bool textsEquivalent(std::string_view a, std::string_view b);

bool optionalTextsEquivalent(const std::optional<std::string>& a,
                             const std::optional<std::string>& b);

// Maps with text values compared as maps: same number of entries, and every
// key of `a` has an equivalent key in `b` whose value is equivalent.
bool stringMapsEquivalent(const std::map<std::string, std::string>& a,
                          const std::map<std::string, std::string>& b);

// Names of an enumeration whose cases run 0..N-1 in declaration order.
template <typename E, size_t N>
struct EnumNames {
  std::array<std::string_view, N> names;

  std::string_view name(E value) const { return names[static_cast<size_t>(value)]; }
  std::optional<E> parse(std::string_view text) const {
    for (size_t i = 0; i < N; ++i) {
      if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
  }
};

}  // namespace klovi::delivery::internal
