// DeliveryCapability: what a connector can do. The first four match the
// DeliveryOperation of the same name one to one (a connector runs an
// operation only when its set holds that capability); the last three are
// facts a connector declares about itself. Written as the raw value; parsing
// accepts exactly the seven raw values (not the case names).
//
// Threading: plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::delivery {

// Declaration order is the order of kAllDeliveryCapabilities.
enum class DeliveryCapability {
  create,           // "create"
  append,           // "append"
  anchoredReplace,  // "anchored_replace"
  targetedUpdate,   // "targeted_update"
  openReveal,       // "open_reveal"
  attachments,      // "attachments"
  offline,          // "offline"
};

inline constexpr std::array<DeliveryCapability, 7> kAllDeliveryCapabilities = {
    DeliveryCapability::create,          DeliveryCapability::append,
    DeliveryCapability::anchoredReplace, DeliveryCapability::targetedUpdate,
    DeliveryCapability::openReveal,      DeliveryCapability::attachments,
    DeliveryCapability::offline,
};

std::string_view rawValue(DeliveryCapability capability);
std::optional<DeliveryCapability> parseDeliveryCapability(std::string_view text);

}  // namespace klovi::delivery
