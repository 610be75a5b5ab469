/*
 * Checks the shape of the text first, then leaves conversion and overflow detection to from_chars,
 * which accepts a minus sign but no plus.
 */
#include "settings/plain_integer.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace klovi::app::internal {

std::optional<std::int64_t> plainInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A bare sign leaves no digits and fails here, as does "+-5", whose second sign is not a digit.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Parsed with its sign, so that the most negative value still fits.
  const std::string signedText = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const char* end = signedText.data() + signedText.size();
  auto [stop, error] = std::from_chars(signedText.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace klovi::app::internal
