// Record helpers of this module: the equality of optional texts and of text
// maps (canonical equivalence, from klovi/platform/unicode.h), and the name
// tables of its enumerations.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::delivery::internal {

// Both absent, or both present and canonically equivalent.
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
