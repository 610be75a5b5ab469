/*
 * Turns JSON text into JSONValue trees and back into compact text. Parsing lets simdjson build its
 * own document, which is then copied node by node, so the result does not depend on the parser.
 * Writing walks the tree and appends to a single string. Both directions recurse into arrays and
 * objects, stop at the first error and return it instead of a partial result. Numbers are
 * normalized on the way in, so a whole number is stored as an integer whenever it fits.
 */
#include "klovi/engine/json_value.h"

#include <fmt/format.h>

#include <cmath>
#include <simdjson.h>

namespace klovi::engine {
namespace {

// 2^63: the first double above the signed 64-bit range. Doubles below -2^63
// are out of range too; -2^63 itself is exactly representable and fits.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Stores 3.0 as the integer 3, keeps 2.5 and 1e300 as doubles, and turns -0.0 into a plain 0. The
// upper bound is strict because 2^63 itself does not fit, and casting it would be undefined
// behaviour.
JSONValue fromDouble(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwoPow63 && d < kTwoPow63) {
    return JSONValue(static_cast<std::int64_t>(d));
  }
  return JSONValue(d);
}

// The switch has already established the type, which is what makes the unchecked value_unsafe
// calls valid. Strings and keys are copied, since the element only points into the parser's
// memory.
std::expected<JSONValue, JSONError> convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::NULL_VALUE:
      return JSONValue();
    case element_type::BOOL:
      return JSONValue(bool(element.get_bool().value_unsafe()));
    case element_type::INT64:
      return JSONValue(element.get_int64().value_unsafe());
    case element_type::UINT64:
      // Above the signed range: kept as the nearest double.
      return JSONValue(static_cast<double>(element.get_uint64().value_unsafe()));
    case element_type::DOUBLE:
      return fromDouble(element.get_double().value_unsafe());
    case element_type::STRING:
      return JSONValue(std::string(element.get_string().value_unsafe()));
    case element_type::ARRAY: {
      JSONValue::Array array;
      simdjson::dom::array source;
      if (element.get_array().get(source)) break;
      for (simdjson::dom::element child : source) {
        auto value = convert(child);
        if (!value) return value;
        array.push_back(std::move(*value));
      }
      return JSONValue(std::move(array));
    }
    case element_type::OBJECT: {
      JSONValue::Object object;
      simdjson::dom::object source;
      if (element.get_object().get(source)) break;
      for (simdjson::dom::key_value_pair field : source) {
        auto value = convert(field.value);
        if (!value) return value;
        // The last of several equal keys wins: {"a":1,"a":2} gives a = 2.
        object.insert_or_assign(std::string(field.key), std::move(*value));
      }
      return JSONValue(std::move(object));
    }
  }
  // Reached when an array or object cannot be fetched, or for a type that the switch does not
  // know.
  return std::unexpected(
      JSONError{JSONError::Kind::kDataCorrupted, "unrecognized JSON value", ""});
}

// Escapes the slash as well, which JSON allows but does not require, so "a/b" is written as
// "a\/b". Bytes of 0x80 and above are copied unchanged, without checking that they form valid
// UTF-8.
void writeString(std::string_view s, std::string& out) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::expected<void, JSONError> writeValue(const JSONValue& value, std::string& out) {
  const auto& v = value.storage();
  // The case numbers are positions in the variant, so reordering its alternatives means changing
  // them too; otherwise std::get throws. Whatever is not listed is written as null.
  switch (v.index()) {
    case 0:
      out += std::get<bool>(v) ? "true" : "false";
      return {};
    case 1:
      out += fmt::format("{}", std::get<std::int64_t>(v));
      return {};
    case 2: {
      double d = std::get<double>(v);
      if (!std::isfinite(d)) {
        return std::unexpected(JSONError{JSONError::Kind::kNotFinite,
                                         "a number that is not finite cannot be written", ""});
      }
      // fmt's default form is the shortest text that reads back to the same
      // double, without a fraction for whole values.
      out += fmt::format("{}", d);
      return {};
    }
    case 3:
      writeString(std::get<std::string>(v), out);
      return {};
    case 4: {
      out.push_back('[');
      bool first = true;
      for (const JSONValue& element : std::get<JSONValue::Array>(v)) {
        if (!first) out.push_back(',');
        first = false;
        // On an error `out` keeps the text written so far; JSONValue::write then drops it.
        auto written = writeValue(element, out);
        if (!written) return written;
      }
      out.push_back(']');
      return {};
    }
    case 5: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : std::get<JSONValue::Object>(v)) {
        if (!first) out.push_back(',');
        first = false;
        writeString(key, out);
        out.push_back(':');
        auto written = writeValue(element, out);
        if (!written) return written;
      }
      out.push_back('}');
      return {};
    }
    default:
      out += "null";
      return {};
  }
}

}  // namespace

std::string JSONError::description() const {
  if (location.empty()) return message;
  return message + " at " + location;
}

// Answers for both number forms and gives nullopt for the rest, so a numeric string is not
// converted. Integers beyond 2^53 can lose their last digits.
std::optional<double> JSONValue::number() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

std::expected<JSONValue, JSONError> JSONValue::parse(std::string_view text) {
  simdjson::dom::parser parser;
  // simdjson reads a little past the end of its input, so the text is copied into a padded buffer
  // and the caller's view needs no spare room.
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  auto error = parser.parse(padded).get(root);
  if (error) {
    return std::unexpected(
        JSONError{JSONError::Kind::kMalformed, simdjson::error_message(error), ""});
  }
  // Must run while `parser` is alive, because `root` refers to memory that the parser owns.
  return convert(root);
}

std::expected<std::string, JSONError> JSONValue::write() const {
  std::string out;
  auto written = writeValue(*this, out);
  if (!written) return std::unexpected(written.error());
  return out;
}

}  // namespace klovi::engine
