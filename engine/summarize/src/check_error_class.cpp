/*
 * Converts check error classes to their words and back through one table, so both directions
 * agree. A value absent from the table reads as "other", but an unknown word gives none; matching
 * is exact, including case.
 */
#include "klovi/summarize/check_error_class.h"

#include <array>
#include <utility>

namespace klovi::summarize {
namespace {

constexpr std::array<std::pair<CheckErrorClass, std::string_view>, 5> kWords = {{
    {CheckErrorClass::auth, "auth"},
    {CheckErrorClass::model, "model"},
    {CheckErrorClass::endpoint, "endpoint"},
    {CheckErrorClass::network, "network"},
    {CheckErrorClass::other, "other"},
}};

}  // namespace

std::string_view rawValue(CheckErrorClass errorClass) {
  for (const auto& [value, word] : kWords) {
    if (value == errorClass) return word;
  }
  return "other";
}

std::optional<CheckErrorClass> checkErrorClassFromRawValue(std::string_view word) {
  for (const auto& [value, candidate] : kWords) {
    if (candidate == word) return value;
  }
  return std::nullopt;
}

}  // namespace klovi::summarize
