// Helpers the usage-ledger and receipts folds share. Private to the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "klovi/json/node.h"

namespace klovi::library::internal {

// The line without spaces (the Unicode space separators) and tabs at both
// ends; line breaks and carriage returns stay. Requires: valid UTF-8.
std::string_view trimSpacesAndTabs(std::string_view line);

// A JSON integer: an integer literal (above the signed 64-bit range: the
// largest signed value), or a number with a whole value; none otherwise.
std::optional<std::int64_t> integer(const json::Node& node);

}  // namespace klovi::library::internal
