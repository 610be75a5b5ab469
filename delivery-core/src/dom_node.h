// The bridge between the opaque reader handles of value_reader.h and the
// simdjson DOM that backs them.
#pragma once

#include <simdjson.h>

#include <cstring>
#include <type_traits>

#include "klovi/delivery/value_reader.h"

namespace klovi::delivery::internal {

static_assert(sizeof(simdjson::dom::element) <= sizeof(NodeHandle::bytes));
static_assert(alignof(simdjson::dom::element) <= alignof(NodeHandle));
static_assert(std::is_trivially_copyable_v<simdjson::dom::element>);

inline simdjson::dom::element toElement(const NodeHandle& handle) {
  simdjson::dom::element element;
  std::memcpy(static_cast<void*>(&element), handle.bytes, sizeof(element));
  return element;
}

inline NodeHandle toHandle(const simdjson::dom::element& element) {
  NodeHandle handle;
  std::memcpy(handle.bytes, static_cast<const void*>(&element), sizeof(element));
  return handle;
}

// A whole number within the signed 64-bit range, by the JSONValue rule.
inline bool wholeInt64(double value, int64_t* out) {
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;
  auto whole = static_cast<int64_t>(value);
  if (static_cast<double>(whole) != value) return false;
  *out = whole;
  return true;
}

// The payload of an element already known to hold a T. simdjson's
// get(T&) avoids the temporaries that value_unsafe() chains leave behind.
template <typename T>
T payloadOf(const simdjson::dom::element& element) {
  T value{};
  simdjson::error_code error = element.get(value);
  (void)error;  // the caller checked the type first
  return value;
}

// The JSONValue reading rules over one DOM element.
JSONValue toJsonValue(const simdjson::dom::element& element);

}  // namespace klovi::delivery::internal
