#include "cleanup_constants.h"

#include <algorithm>

#include "summarize_constants.h"

namespace klovi::summarize {

std::int64_t CleanupConstants::maxTokens(std::string_view text) {
  // A note's cleaned form is about as long as the note; twice its estimate
  // leaves room for punctuation and a tokenizer that counts worse than 4
  // characters a token.
  const std::int64_t budget = 2 * SummarizeConstants::estimatedTokens(text) + 32;
  return std::clamp(budget, kMinTokens, kMaxTokens);
}

}  // namespace klovi::summarize
