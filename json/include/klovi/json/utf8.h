// UTF-8 checks for text read from disk before it is parsed: validation at
// the parser's speed (gigabytes a second, for whole ledgers), and repair that
// puts U+FFFD in place of each maximal ill-formed subsequence (the Unicode
// recommendation, which platform::unicode::repairedUtf8 follows too).
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::json {

bool isValidUtf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

}  // namespace klovi::json
