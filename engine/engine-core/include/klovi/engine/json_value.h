// JSONValue: the engine's own JSON value, as the transcript document and its
// segments hold it (see engine/engine-core/FORMAT.md).
//
// A plain value without shared state: safe to copy and pass between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace klovi::engine {

// The failure of reading or writing engine JSON. Code branches on `kind`;
// `message` and `location` are for people.
struct JSONError {
  enum class Kind {
    kMalformed,      // not JSON at all (the parser's own message)
    kTypeMismatch,   // valid JSON of the wrong shape, e.g. a non-object segment
    kDataCorrupted,  // a value that fits no case
    kNotFinite,      // a double that is infinite or not a number cannot be written
  };

  Kind kind = Kind::kMalformed;
  std::string message;
  // Where in the document: "" for the top level, else a path such as
  // "segments[2]".
  std::string location;

  // The message, followed by " at <location>" when there is a location.
  std::string description() const;
};

class JSONValue {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Array = std::vector<JSONValue>;
  // Keys are unique; the order of the map carries no meaning.
  using Object = std::map<std::string, JSONValue, std::less<>>;

  // The cases in their fixed order; `index()` of the storage matches.
  using Storage = std::variant<bool, std::int64_t, double, std::string, Array,
                               Object, Null>;

  JSONValue() : v_(Null{}) {}
  JSONValue(Null) : v_(Null{}) {}
  JSONValue(bool b) : v_(b) {}
  JSONValue(std::int64_t i) : v_(i) {}
  JSONValue(int i) : v_(std::int64_t{i}) {}
  JSONValue(double d) : v_(d) {}
  JSONValue(std::string s) : v_(std::move(s)) {}
  JSONValue(const char* s) : v_(std::string(s)) {}
  JSONValue(Array a) : v_(std::move(a)) {}
  JSONValue(Object o) : v_(std::move(o)) {}

  bool isNull() const { return std::holds_alternative<Null>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isInt() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isDouble() const { return std::holds_alternative<double>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isArray() const { return std::holds_alternative<Array>(v_); }
  bool isObject() const { return std::holds_alternative<Object>(v_); }

  // Requires: the value holds the named case.
  bool boolValue() const { return std::get<bool>(v_); }
  std::int64_t intValue() const { return std::get<std::int64_t>(v_); }
  double doubleValue() const { return std::get<double>(v_); }
  const std::string& stringValue() const { return std::get<std::string>(v_); }
  const Array& arrayValue() const { return std::get<Array>(v_); }
  const Object& objectValue() const { return std::get<Object>(v_); }
  Array& arrayValue() { return std::get<Array>(v_); }
  Object& objectValue() { return std::get<Object>(v_); }

  // The number as a double when the value is an int or a double; absent
  // for every other case.
  std::optional<double> number() const;

  const Storage& storage() const { return v_; }

  // Same case and equal payloads; doubles compare numerically and an int
  // never equals a double.
  bool operator==(const JSONValue& other) const = default;

  // Reads one JSON text. Numbers that are whole and within the signed 64-bit
  // range become ints however they are written (3, 3.0, 3e0); other numbers
  // become doubles. Fails with kMalformed when the text is not one valid JSON
  // value.
  [[nodiscard]] static std::expected<JSONValue, JSONError> parse(
      std::string_view text);

  // Writes the value as compact one-line JSON without a trailing line feed:
  // "/" escaped as "\/", control characters escaped, other characters as
  // they are; ints in decimal; doubles in their shortest round-trip form
  // (whole values without a fraction). Fails with kNotFinite when a double
  // is infinite or not a number.
  [[nodiscard]] std::expected<std::string, JSONError> write() const;

 private:
  Storage v_;
};

}  // namespace klovi::engine
