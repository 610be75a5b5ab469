// SummarizeConstants: the token estimate the model choices use, so that
// choosing a model costs no tokenizer and no model load.
#pragma once

#include <cstdint>
#include <string_view>

namespace klovi::summarize {

class SummarizeConstants {
 public:
  SummarizeConstants() = delete;

  // The number of Unicode scalars of `text` divided by 4 (rounded down), at
  // least 1. Ill-formed bytes count one scalar each.
  static std::int64_t estimatedTokens(std::string_view text);
};

}  // namespace klovi::summarize
