// Message digests. Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace klovi::platform {

// The SHA-256 of `bytes`.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace klovi::platform
