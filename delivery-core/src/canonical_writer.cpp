#include "canonical_writer.h"

#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace klovi::delivery::internal {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The path of the value being written, for the error of a non-finite double.
// Kept as a stack of pieces and joined only when a failure happens.
struct Writer {
  std::string& out;
  std::vector<std::string> path;

  std::expected<void, EncodeError> value(const JSONValue& value);
  std::expected<void, EncodeError> object(const JSONValue::Object& members);

  EncodeError nonFinite() const {
    std::string text;
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) text += '.';
      text += path[i];
    }
    return EncodeError::nonFiniteNumber(std::move(text));
  }
};

void appendDouble(double value, std::string& out) {
  // to_chars without a format gives the shortest text that reads back to the
  // same double, and never a ".0" on a whole value.
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  (void)error;  // 32 bytes hold every shortest double form
  out.append(buffer, end);
}

std::expected<void, EncodeError> Writer::object(const JSONValue::Object& members) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : members) {
    if (!first) out += ',';
    first = false;
    appendQuoted(key, out);
    out += ':';
    path.push_back(key);
    auto written = value(member);
    if (!written) return written;
    path.pop_back();
  }
  out += '}';
  return {};
}

std::expected<void, EncodeError> Writer::value(const JSONValue& value) {
  return value.visit([this](const auto& payload) -> std::expected<void, EncodeError> {
    using T = std::decay_t<decltype(payload)>;
    if constexpr (std::is_same_v<T, bool>) {
      out += payload ? "true" : "false";
    } else if constexpr (std::is_same_v<T, int64_t>) {
      char buffer[24];
      auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), payload);
      (void)error;  // 24 bytes hold every int64
      out.append(buffer, end);
    } else if constexpr (std::is_same_v<T, double>) {
      if (!std::isfinite(payload)) return std::unexpected(nonFinite());
      appendDouble(payload, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
      appendQuoted(payload, out);
    } else if constexpr (std::is_same_v<T, JSONValue::Array>) {
      out += '[';
      for (size_t i = 0; i < payload.size(); ++i) {
        if (i > 0) out += ',';
        path.push_back("Index " + std::to_string(i));
        auto written = this->value(payload[i]);
        if (!written) return written;
        path.pop_back();
      }
      out += ']';
    } else if constexpr (std::is_same_v<T, JSONValue::Object>) {
      return object(payload);
    } else {
      out += "null";
    }
    return {};
  });
}

}  // namespace

void appendQuoted(std::string_view text, std::string& out) {
  out += '"';
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // Copy the run of printable ASCII that needs no escape in one piece.
    int32_t run = i;
    while (run < length && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' &&
           bytes[run] != '\\') {
      ++run;
    }
    out.append(text.data() + i, static_cast<size_t>(run - i));
    i = run;
    if (i >= length) break;
    uint8_t byte = bytes[i];
    if (byte < 0x80) {
      ++i;
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
      }
      continue;
    }
    int32_t start = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar < 0) {
      // A text that is not UTF-8 would make the record unreadable for every
      // later reader; the bad bytes are written as U+FFFD instead.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.data() + start, static_cast<size_t>(i - start));
    }
  }
  out += '"';
}

std::expected<void, EncodeError> appendCanonical(const JSONValue& value, std::string& out) {
  Writer writer{out, {}};
  return writer.value(value);
}

std::expected<void, EncodeError> appendCanonical(const JSONValue::Object& value, std::string& out) {
  Writer writer{out, {}};
  return writer.object(value);
}

}  // namespace klovi::delivery::internal
