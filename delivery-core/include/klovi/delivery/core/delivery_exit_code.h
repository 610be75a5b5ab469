// DeliveryExitCode: the process exit status carried by every router result
// (which result carries which code is the router's rule).
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace klovi::delivery {

enum class DeliveryExitCode : int32_t {
  ok = 0,              // the operation succeeded
  deliveryFailed = 1,  // a delivery attempt ran and ended failed
  usage = 2,           // the request itself was refused as malformed
  notFound = 3,        // something the request names does not exist
  invalidProfile = 4,  // the destination or the delivery's preconditions were refused
};

inline constexpr std::array<DeliveryExitCode, 5> kAllDeliveryExitCodes = {
    DeliveryExitCode::ok,       DeliveryExitCode::deliveryFailed, DeliveryExitCode::usage,
    DeliveryExitCode::notFound, DeliveryExitCode::invalidProfile,
};

constexpr int32_t rawValue(DeliveryExitCode code) { return static_cast<int32_t>(code); }

// 0 to 4 only; anything else (negative values included) gives none.
constexpr std::optional<DeliveryExitCode> parseDeliveryExitCode(int64_t value) {
  if (value < 0 || value > 4) return std::nullopt;
  return static_cast<DeliveryExitCode>(value);
}

}  // namespace klovi::delivery
