#include "klovi/summarize/summarize_constants.h"

#include "klovi/platform/unicode.h"

namespace klovi::summarize {

std::int64_t SummarizeConstants::estimatedTokens(std::string_view text) {
  const auto scalars = static_cast<std::int64_t>(platform::unicode::scalarCount(text));
  return scalars / 4 > 1 ? scalars / 4 : 1;
}

}  // namespace klovi::summarize
