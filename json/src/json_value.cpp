/*
 * Holds one JSON value as a variant, with factories that fill it, getters that open it and a deep
 * equality. The getters report a kind that does not fit as a null pointer or an empty optional
 * instead of throwing. Equality recurses through arrays and objects, and compares strings and
 * object keys by canonical equivalence, not byte by byte.
 */
#include "klovi/json/json_value.h"

#include <utility>

#include "klovi/platform/unicode.h"

namespace klovi::json {
namespace {

bool objectsEqual(const JSONValue::Object& a, const JSONValue::Object& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    // The byte-exact key is tried first because it is a cheap ordered lookup; when it exists, its
    // value alone decides.
    auto exact = b.find(key);
    if (exact != b.end()) {
      if (!(value == exact->second)) return false;
      continue;
    }
    // Keys are texts too: an equivalent spelling of the key is the same key.
    bool matched = false;
    // A linear scan, since byte order says nothing about equivalence: "é" as U+00E9 must meet "e"
    // followed by U+0301. The first equivalent key decides.
    for (const auto& [otherKey, otherValue] : b) {
      if (platform::unicode::canonicallyEquivalent(key, otherKey)) {
        matched = value == otherValue;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace

JSONValue JSONValue::boolean(bool value) {
  JSONValue result;
  result.payload_ = value;
  return result;
}

JSONValue JSONValue::integer(int64_t value) {
  JSONValue result;
  result.payload_ = value;
  return result;
}

JSONValue JSONValue::number(double value) {
  JSONValue result;
  result.payload_ = value;
  return result;
}

JSONValue JSONValue::string(std::string value) {
  JSONValue result;
  result.payload_ = std::move(value);
  return result;
}

JSONValue JSONValue::array(Array value) {
  JSONValue result;
  result.payload_ = std::move(value);
  return result;
}

JSONValue JSONValue::object(Object value) {
  JSONValue result;
  result.payload_ = std::move(value);
  return result;
}

const std::string* JSONValue::stringValue() const { return std::get_if<std::string>(&payload_); }

// A value held as a double gives nothing here, even a whole one such as 12.0.
std::optional<int64_t> JSONValue::intValue() const {
  if (const int64_t* value = std::get_if<int64_t>(&payload_)) return *value;
  return std::nullopt;
}

std::optional<double> JSONValue::numericValue() const {
  // Integers beyond 2^53 may round: 9007199254740993 gives 9007199254740992.
  if (const int64_t* value = std::get_if<int64_t>(&payload_)) return static_cast<double>(*value);
  if (const double* value = std::get_if<double>(&payload_)) return *value;
  return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
  if (const bool* value = std::get_if<bool>(&payload_)) return *value;
  return std::nullopt;
}

// The pointer refers into this value, so it lasts only until the value is changed or destroyed.
const JSONValue::Array* JSONValue::arrayValue() const { return std::get_if<Array>(&payload_); }

const JSONValue::Object* JSONValue::objectValue() const { return std::get_if<Object>(&payload_); }

bool operator==(const JSONValue& a, const JSONValue& b) {
  // Integer 1 and number 1.0 therefore differ. The std::get calls below rely on this check, as
  // they throw on the wrong alternative.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JSONValue::Kind::boolean:
      return std::get<bool>(a.payload_) == std::get<bool>(b.payload_);
    case JSONValue::Kind::integer:
      return std::get<int64_t>(a.payload_) == std::get<int64_t>(b.payload_);
    case JSONValue::Kind::number:
      // IEEE comparison: NaN differs from itself, and 0.0 equals -0.0.
      return std::get<double>(a.payload_) == std::get<double>(b.payload_);
    case JSONValue::Kind::string:
      return platform::unicode::canonicallyEquivalent(std::get<std::string>(a.payload_),
                                                      std::get<std::string>(b.payload_));
    case JSONValue::Kind::array: {
      const auto& left = std::get<JSONValue::Array>(a.payload_);
      const auto& right = std::get<JSONValue::Array>(b.payload_);
      if (left.size() != right.size()) return false;
      for (size_t i = 0; i < left.size(); ++i) {
        if (!(left[i] == right[i])) return false;
      }
      return true;
    }
    case JSONValue::Kind::object:
      return objectsEqual(std::get<JSONValue::Object>(a.payload_),
                          std::get<JSONValue::Object>(b.payload_));
    case JSONValue::Kind::null:
      return true;
  }
  return false;
}

}  // namespace klovi::json
