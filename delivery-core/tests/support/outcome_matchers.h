// Readable checks of connector answers: the placement of a delivered
// outcome, the error of a failed one.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "klovi/delivery/core/delivery_outcome.h"

namespace klovi::delivery {

inline void PrintTo(const DeliveryOutcome& outcome, std::ostream* os) {
  if (const DeliveryError* e = outcome.error()) {
    *os << "failed{" << rawValue(e->errorClass) << ", \"" << e->message << "\", retryable "
        << e->retryable << "}";
    return;
  }
  *os << "delivered{";
  for (const auto& [key, value] : outcome.placement()->externalRef) {
    const std::string* text = value.stringValue();
    *os << key << "=" << (text ? *text : std::string("<non-string>")) << " ";
  }
  *os << "}";
}

namespace testing {

// The "path" of a delivered outcome's external reference; "" otherwise.
inline std::string landedPath(const DeliveryOutcome& outcome) {
  const DeliveryPlacement* placement = outcome.placement();
  if (placement == nullptr) return "";
  auto found = placement->externalRef.find("path");
  if (found == placement->externalRef.end() || found->second.stringValue() == nullptr) return "";
  return *found->second.stringValue();
}

// A placement with {"path": path} and, when given, "requested_path".
inline DeliveryPlacement placementAt(const std::string& path,
                                     std::optional<std::string> requested = std::nullopt) {
  DeliveryPlacement placement;
  placement.externalRef.emplace("path", JSONValue::string(path));
  if (requested) placement.externalRef.emplace("requested_path", JSONValue::string(*requested));
  return placement;
}

inline DeliveryOutcome failedWith(DeliveryErrorClass errorClass, const std::string& message,
                                  bool retryable = false) {
  return DeliveryOutcome::failed(DeliveryError(errorClass, message, retryable));
}

}  // namespace testing
}  // namespace klovi::delivery
