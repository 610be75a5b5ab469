// UTF-8 checks for text read from disk: validation, and repair that puts
// U+FFFD in place of each maximal invalid subsequence (the Unicode
// recommendation, which the platform string decoders follow).
#pragma once

#include <string>
#include <string_view>

namespace klovi::delivery::internal {

bool isValidUtf8(std::string_view bytes);

// `bytes` with each maximal invalid subsequence replaced by U+FFFD.
std::string repairUtf8(std::string_view bytes);

}  // namespace klovi::delivery::internal
