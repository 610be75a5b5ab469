// What a destination connector answers: where a note landed
// (DeliveryPlacement), how one delivery ended (DeliveryOutcome) and whether
// an interrupted attempt landed (DeliveryProbe).
//
// Threading: plain values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

// Where a delivered note landed. The router journals `externalRef` as the
// receipt's "external_ref" and copies the other three without reading them.
struct DeliveryPlacement {
  // The connector's own reference; names the landing under its claimKey().
  JSONValue::Object externalRef;
  std::optional<std::string> fallback;
  std::optional<std::string> degraded;
  std::optional<bool> reidentified;

  friend bool operator==(const DeliveryPlacement&, const DeliveryPlacement&) = default;
};

// The end of one delivery: landed at a placement, or failed with an error.
class DeliveryOutcome {
 public:
  static DeliveryOutcome delivered(DeliveryPlacement placement) {
    return DeliveryOutcome(std::move(placement));
  }
  static DeliveryOutcome failed(DeliveryError error) { return DeliveryOutcome(std::move(error)); }

  bool isDelivered() const { return std::holds_alternative<DeliveryPlacement>(value_); }
  // Null unless the case matches; points into this outcome.
  const DeliveryPlacement* placement() const { return std::get_if<DeliveryPlacement>(&value_); }
  const DeliveryError* error() const { return std::get_if<DeliveryError>(&value_); }

  friend bool operator==(const DeliveryOutcome&, const DeliveryOutcome&) = default;

 private:
  explicit DeliveryOutcome(std::variant<DeliveryPlacement, DeliveryError> value)
      : value_(std::move(value)) {}

  std::variant<DeliveryPlacement, DeliveryError> value_;
};

// The answer to "did this interrupted attempt land?".
class DeliveryProbe {
 public:
  enum class Kind {
    delivered,      // it landed, at placement()
    unavailable,    // the destination cannot be examined now: error()
    notDelivered,   // it certainly did not land
    indeterminate,  // the connector cannot tell
  };

  static DeliveryProbe delivered(DeliveryPlacement placement) {
    return DeliveryProbe(Kind::delivered, std::move(placement));
  }
  static DeliveryProbe unavailable(DeliveryError error) {
    return DeliveryProbe(Kind::unavailable, std::move(error));
  }
  static DeliveryProbe notDelivered() {
    return DeliveryProbe(Kind::notDelivered, std::monostate{});
  }
  static DeliveryProbe indeterminate() {
    return DeliveryProbe(Kind::indeterminate, std::monostate{});
  }

  Kind kind() const { return kind_; }
  // Null unless the kind carries one; points into this probe.
  const DeliveryPlacement* placement() const { return std::get_if<DeliveryPlacement>(&value_); }
  const DeliveryError* error() const { return std::get_if<DeliveryError>(&value_); }

  friend bool operator==(const DeliveryProbe&, const DeliveryProbe&) = default;

 private:
  using Value = std::variant<std::monostate, DeliveryPlacement, DeliveryError>;
  DeliveryProbe(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
};

}  // namespace klovi::delivery
