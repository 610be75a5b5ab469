// JSONValue: the system's free-form JSON value, for members whose shape a
// record does not fix (a profile's connector configuration, a receipt's
// external reference, a transcript segment's keys, usage statistics) and for
// documents built or read as a whole.
//
// Seven cases, in this order: bool, integer (signed 64-bit), number (double),
// string, array, object, null. Reading maps a whole-valued number within the
// signed 64-bit range to `integer` (also `2.0` and `2e3`); every other number
// is a `number`. Reading is parser.h (parseValue, or a ValueReader); writing
// is writer.h, under a WritePolicy.
//
// Equality: same case and equal payloads. Texts compare by Unicode canonical
// equivalence (their NFC forms), doubles by floating-point equality, arrays in
// order, objects as maps. An `integer` never equals a `number`.
//
// Threading: a plain value; distinct values may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace klovi::json {

class JSONValue {
 public:
  // The cases, in their declaration order.
  enum class Kind { boolean, integer, number, string, array, object, null };

  using Array = std::vector<JSONValue>;
  // Keys are kept in byte order, which is also the canonical writing order.
  using Object = std::map<std::string, JSONValue, std::less<>>;

  // The null value.
  JSONValue() = default;

  static JSONValue null() { return JSONValue(); }
  static JSONValue boolean(bool value);
  static JSONValue integer(int64_t value);
  static JSONValue number(double value);
  static JSONValue string(std::string value);
  static JSONValue array(Array value);
  static JSONValue object(Object value);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Each gives the payload when the value has that case, and nothing
  // otherwise. intValue answers only for `integer` (a whole `number` gives
  // nothing). The pointers stay valid while this value is alive and
  // unmodified.
  const std::string* stringValue() const;
  std::optional<int64_t> intValue() const;
  // An `integer` or a `number` as a double (integers beyond 2^53 rounded);
  // nothing for every other case. There is deliberately no accessor that
  // answers for `number` alone.
  std::optional<double> numericValue() const;
  std::optional<bool> boolValue() const;
  const Array* arrayValue() const;
  const Object* objectValue() const;

  friend bool operator==(const JSONValue& a, const JSONValue& b);

  // Calls `visitor` with the payload: bool, int64_t, double, std::string,
  // Array, Object, or std::monostate for null. For writers that must see
  // every case, `number` included.
  template <typename Visitor>
  decltype(auto) visit(Visitor&& visitor) const {
    return std::visit(static_cast<Visitor&&>(visitor), payload_);
  }

 private:
  // Alternative order matches Kind.
  std::variant<bool, int64_t, double, std::string, Array, Object, std::monostate> payload_ =
      std::monostate{};
};

}  // namespace klovi::json
