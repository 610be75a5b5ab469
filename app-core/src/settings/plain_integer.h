// The integer form the settings file uses: base 10, an optional single "+"
// or "-", digits and nothing else (no blanks); none on overflow.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace klovi::app::internal {

std::optional<std::int64_t> plainInteger(std::string_view text);

}  // namespace klovi::app::internal
