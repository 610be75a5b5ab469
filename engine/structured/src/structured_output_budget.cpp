/*
 * Sets how many output tokens a transcript is given: a quarter of its user-perceived characters,
 * divided by transcriptDivisor and held between minimumTokens and maximumTokens.
 */
#include "klovi/structured/structured_output_budget.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "klovi/platform/unicode.h"

namespace klovi::structured::StructuredOutputBudget {

std::int64_t estimatedTokens(std::int64_t characters) {
  // Integer division: 0 to 7 characters give 1, 8 give 2.
  return std::max<std::int64_t>(1, characters / 4);
}

std::int64_t tokens(std::int64_t characters) {
  return std::clamp(estimatedTokens(characters) / transcriptDivisor, minimumTokens, maximumTokens);
}

std::int64_t tokens(std::string_view transcript) {
  return tokens(static_cast<std::int64_t>(platform::unicode::graphemeCount(transcript)));
}

}  // namespace klovi::structured::StructuredOutputBudget
