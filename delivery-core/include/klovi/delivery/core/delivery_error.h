// DeliveryError: the one failure vocabulary of the delivery library: a class
// (DeliveryErrorClass), a one-line message for people, and whether trying
// the same delivery again may succeed. Stores and the lock return it,
// connectors put it in their outcomes, the router copies it into failed
// receipts; callers branch on the class and the flag, never on the message.
//
// Every message is composed whole (paths and errno numbers included) and then
// passed through sanitize(), which the constructor does: white space and the
// line/paragraph separators become spaces, other control (Cc) and format (Cf)
// characters are dropped, runs of spaces collapse, the ends are trimmed, and
// a text over 300 Unicode scalars is cut to its first 299 plus "…".
//
// JSON form (the "error" member of a receipt, FORMAT.md): an object with
// "class" (raw value), "message" (string) and "retryable" (bool), all three
// always written and all required when read; an unknown class fails; the
// message is taken as stored, not sanitized again.
//
// Threading: plain values; sanitize() is pure.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

// Declaration order is the order of kAllDeliveryErrorClasses.
enum class DeliveryErrorClass {
  auth,                  // "auth"
  config,                // "config"
  notFound,              // "not_found"
  anchorUnresolved,      // "anchor_unresolved"
  conflict,              // "conflict" (retryable by default)
  permission,            // "permission"
  io,                    // "io" (retryable by default)
  timeout,               // "timeout" (retryable by default)
  network,               // "network" (retryable by default)
  unsupportedOperation,  // "unsupported_operation"
  alreadyDelivered,      // "already_delivered"
  cancelled,             // "cancelled" (retryable by default)
  other,                 // "other"
};

inline constexpr std::array<DeliveryErrorClass, 13> kAllDeliveryErrorClasses = {
    DeliveryErrorClass::auth,
    DeliveryErrorClass::config,
    DeliveryErrorClass::notFound,
    DeliveryErrorClass::anchorUnresolved,
    DeliveryErrorClass::conflict,
    DeliveryErrorClass::permission,
    DeliveryErrorClass::io,
    DeliveryErrorClass::timeout,
    DeliveryErrorClass::network,
    DeliveryErrorClass::unsupportedOperation,
    DeliveryErrorClass::alreadyDelivered,
    DeliveryErrorClass::cancelled,
    DeliveryErrorClass::other,
};

// The wire name ("not_found", ...).
std::string_view rawValue(DeliveryErrorClass errorClass);
// Exactly the thirteen wire names, case-sensitive; anything else gives none.
std::optional<DeliveryErrorClass> parseDeliveryErrorClass(std::string_view text);
// True for conflict, io, timeout, network and cancelled.
bool defaultRetryable(DeliveryErrorClass errorClass);

struct DeliveryError {
  static constexpr size_t messageScalarLimit = 300;

  // `message` is sanitized; an absent `retryable` takes the class's default.
  DeliveryError(DeliveryErrorClass errorClass, std::string_view message,
                std::optional<bool> retryable = std::nullopt);

  // Stores `message` as given, without sanitizing: for reading stored errors.
  static DeliveryError stored(DeliveryErrorClass errorClass, std::string message, bool retryable);

  // The sanitizing rule above. Pure, never fails; empty or all-white input
  // gives "". Byte sequences that are not UTF-8 are read as U+FFFD.
  static std::string sanitize(std::string_view text);

  [[nodiscard]] static std::expected<DeliveryError, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;

  // Texts compare by Unicode canonical equivalence.
  friend bool operator==(const DeliveryError& a, const DeliveryError& b);

  DeliveryErrorClass errorClass;
  std::string message;
  bool retryable;
};

}  // namespace klovi::delivery
