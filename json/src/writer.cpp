/*
 * Serialises a JSONValue tree as compact text appended to a string, with a WritePolicy choosing
 * the escapes, the UTF-8 repair and the number form. Writer walks the tree through value and
 * object, which call each other and share one output and one path stack. Keys and strings both
 * pass through appendString, which puts quotes around what appendEscaped produces. A non-finite
 * double ends the walk with an error; appendValue then leaves the partial text in the caller's
 * string, while the write overloads discard theirs.
 */
#include "klovi/json/writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "utf8_sequence.h"

namespace klovi::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Also true for bytes from 0x80 up, which are not escaped but must end the plain run so that
// appendEscaped can check their UTF-8 sequence.
bool needsEscape(unsigned char byte, const WritePolicy& policy) {
  return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\' ||
         (byte == '/' && policy.escapeSlash);
}

void appendAsciiEscape(std::string& out, unsigned char byte, const WritePolicy& policy) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    // Arrives here only under escapeSlash; otherwise needsEscape leaves the slash in the plain
    // run.
    case '/':
      out += "\\/";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      if (policy.shortBackspaceAndFormFeed) {
        out += "\\b";
        return;
      }
      break;
    case '\f':
      if (policy.shortBackspaceAndFormFeed) {
        out += "\\f";
        return;
      }
      break;
    default:
      break;
  }
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void appendEscaped(std::string& out, std::string_view text, const WritePolicy& policy) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  size_t i = 0;
  while (i < length) {
    // Copy the run that needs no escape in one piece.
    size_t run = i;
    while (run < length && !needsEscape(bytes[run], policy)) ++run;
    // The run is empty when the text starts with a special byte or two of them are adjacent.
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= length) break;
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      appendAsciiEscape(out, byte, policy);
      ++i;
      continue;
    }
    // With repair off, bytes from 0x80 up are copied unchanged, well-formed or not.
    if (!policy.repairUtf8) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    const int n = internal::sequenceAt(text, i);
    if (n > 0) {
      out.append(text.data() + i, static_cast<size_t>(n));
      i += static_cast<size_t>(n);
    } else {
      // A text that is not UTF-8 would make the whole document unreadable
      // for every later reader; the bad bytes are written as U+FFFD instead.
      out += internal::kReplacement;
      // Skips only the ill-formed part. For E2 82 followed by a quote, n is -2: one U+FFFD is
      // written and the quote is still escaped on the next round.
      i += static_cast<size_t>(-n);
    }
  }
}

void appendDouble(std::string& out, double value, NumberForm form) {
  if (form == NumberForm::fixedBelowExponent16) {
    // fmt's default form: shortest round-trip digits, fixed unless the
    // exponent is below -4 or at least 16.
    fmt::format_to(std::back_inserter(out), "{}", value);
    return;
  }
  // to_chars without a format gives the shortest text that reads back to the
  // same double, and never a ".0" on a whole value.
  char buffer[32];
  // Shortest may mean an exponent: 100000.0 becomes 1e+05 here, while the form above keeps it
  // fixed.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  (void)error;  // 32 bytes hold every shortest double form
  out.append(buffer, end);
}

// Writes one value; keeps the path of the value being written for the error
// of a non-finite double, as a stack of pieces joined only on failure.
struct Writer {
  std::string& out;
  const WritePolicy& policy;
  std::vector<std::string> path;

  [[nodiscard]] std::expected<void, EncodeError> value(const JSONValue& value);
  [[nodiscard]] std::expected<void, EncodeError> object(const JSONValue::Object& members);

  // Joins the pieces with dots, so a NaN as second item under "a" is reported at "a.Index 1". For
  // a top-level number the text is empty.
  EncodeError nonFinite() const {
    std::string text;
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) text += '.';
      text += path[i];
    }
    return EncodeError::nonFiniteNumber(std::move(text));
  }
};

std::expected<void, EncodeError> Writer::object(const JSONValue::Object& members) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : members) {
    if (!first) out += ',';
    first = false;
    appendString(out, key, policy);
    out += ':';
    // Pushed before the member is written so that an error inside it includes this key. The early
    // return may skip the pop, since the error already holds the joined path and the walk ends.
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
      // JSON has no spelling for NaN or infinity, so the check comes before any digit is written.
      if (!std::isfinite(payload)) return std::unexpected(nonFinite());
      appendDouble(out, payload, policy.numbers);
    } else if constexpr (std::is_same_v<T, std::string>) {
      appendString(out, payload, policy);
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
      // Takes the payload type not matched above, the JSON null.
      out += "null";
    }
    return {};
  });
}

}  // namespace

void appendString(std::string& out, std::string_view text, const WritePolicy& policy) {
  out += '"';
  appendEscaped(out, text, policy);
  out += '"';
}

std::string escaped(std::string_view text, const WritePolicy& policy) {
  std::string out;
  out.reserve(text.size() + 8);
  appendEscaped(out, text, policy);
  return out;
}

std::expected<void, EncodeError> appendValue(std::string& out, const JSONValue& value,
                                             const WritePolicy& policy) {
  Writer writer{out, policy, {}};
  return writer.value(value);
}

std::expected<std::string, EncodeError> write(const JSONValue& value, const WritePolicy& policy) {
  std::string out;
  auto written = appendValue(out, value, policy);
  if (!written) return std::unexpected(std::move(written).error());
  return out;
}

std::expected<std::string, EncodeError> write(const JSONValue::Object& members,
                                              const WritePolicy& policy) {
  std::string out;
  Writer writer{out, policy, {}};
  // Starts at object directly, so the map need not be copied into a JSONValue first.
  auto written = writer.object(members);
  if (!written) return std::unexpected(std::move(written).error());
  return out;
}

}  // namespace klovi::json
