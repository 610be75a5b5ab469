// Strict standard Base64 (RFC 4648 section 4, with padding): the one codec
// for the files and wires that carry bytes as text. Decoding takes only the
// canonical spelling, so no two texts stand for the same bytes: the length
// a multiple of four, padding only at the end, no stray bits under it and
// nothing outside the alphabet. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::platform {

std::string base64Encode(std::string_view bytes);

// The bytes of `text`; none for any text that is not canonical Base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace klovi::platform
