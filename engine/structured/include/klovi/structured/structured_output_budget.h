// StructuredOutputBudget: how many output tokens the extraction request
// asks the model for, from the length of the transcript it sends.
//
// Thread-safe: constants and pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace klovi::structured::StructuredOutputBudget {

inline constexpr std::int64_t minimumTokens = 1200;
inline constexpr std::int64_t maximumTokens = 2400;
inline constexpr std::int64_t transcriptDivisor = 2;

// characters / 4 (integer division), but at least 1; a negative count
// gives 1.
std::int64_t estimatedTokens(std::int64_t characters);

// estimatedTokens(characters) / transcriptDivisor, held within
// minimumTokens and maximumTokens.
std::int64_t tokens(std::int64_t characters);

// tokens() of the number of user-perceived characters (not bytes or
// scalars) of `transcript`.
std::int64_t tokens(std::string_view transcript);

}  // namespace klovi::structured::StructuredOutputBudget
