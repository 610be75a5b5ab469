/*
 * Converts delivery capabilities to their stored names and back; the table links the two by
 * position alone, so its order must follow the enumerators.
 */
#include "klovi/delivery/core/delivery_capability.h"

#include "core/unicode_text.h"

namespace klovi::delivery {
namespace {

constexpr internal::EnumNames<DeliveryCapability, 7> kNames{{
    "create",
    "append",
    "anchored_replace",
    "targeted_update",
    "open_reveal",
    "attachments",
    "offline",
}};

}  // namespace

std::string_view rawValue(DeliveryCapability capability) { return kNames.name(capability); }

std::optional<DeliveryCapability> parseDeliveryCapability(std::string_view text) {
  return kNames.parse(text);
}

}  // namespace klovi::delivery
