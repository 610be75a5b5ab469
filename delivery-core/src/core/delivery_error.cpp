/*
 * Gives delivery failures a class, a short single-line message and a retry flag, and converts them
 * to and from their stored form. New errors pass through the constructor, which cleans the
 * message; decoded ones go through `stored`, which keeps the text as it was read. Both ways end in
 * the same fields, which `encode` writes and equality compares.
 */
#include "klovi/delivery/core/delivery_error.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "core/unicode_text.h"
#include "klovi/delivery/core/json.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// Order must follow the enumerators, since position is the only link between a name and its class.
constexpr internal::EnumNames<DeliveryErrorClass, 13> kNames{{
    "auth",
    "config",
    "not_found",
    "anchor_unresolved",
    "conflict",
    "permission",
    "io",
    "timeout",
    "network",
    "unsupported_operation",
    "already_delivered",
    "cancelled",
    "other",
}};

void appendScalar(UChar32 scalar, std::string& out) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, scalar);
  out.append(buffer, static_cast<size_t>(length));
}

}  // namespace

std::string_view rawValue(DeliveryErrorClass errorClass) { return kNames.name(errorClass); }

std::optional<DeliveryErrorClass> parseDeliveryErrorClass(std::string_view text) {
  return kNames.parse(text);
}

// Applies only when the caller gives no flag of its own. A conflict is retryable by default, yet
// the artifact store passes false for differing content, because a retry would meet the same file.
bool defaultRetryable(DeliveryErrorClass errorClass) {
  switch (errorClass) {
    case DeliveryErrorClass::conflict:
    case DeliveryErrorClass::io:
    case DeliveryErrorClass::timeout:
    case DeliveryErrorClass::network:
    case DeliveryErrorClass::cancelled:
      return true;
    default:
      return false;
  }
}

DeliveryError::DeliveryError(DeliveryErrorClass errorClass, std::string_view message,
                             std::optional<bool> retryable)
    : errorClass(errorClass),
      message(sanitize(message)),
      retryable(retryable.value_or(defaultRetryable(errorClass))) {}

DeliveryError DeliveryError::stored(DeliveryErrorClass errorClass, std::string message,
                                    bool retryable) {
  // The constructor sanitizes, so it gets an empty message and the real one is assigned
  // afterwards, unchanged.
  DeliveryError error(errorClass, std::string_view(), retryable);
  error.message = std::move(message);
  return error;
}

std::string DeliveryError::sanitize(std::string_view text) {
  // Step 1: map white space to a space, drop control and format characters,
  // keeping each scalar as its UTF-8 bytes.
  std::string mapped;
  mapped.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    // U8_NEXT yields a negative value for ill-formed UTF-8 and still moves `i` forward, so the
    // loop ends. The bytes appended are U+FFFD, the replacement character.
    if (scalar < 0) {
      mapped += "\xEF\xBF\xBD";
      continue;
    }
    // Must come before the category test: tab and newline are control characters as well and would
    // be dropped there, turning "a\nb" into "ab" instead of "a b".
    if (u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE) || scalar == 0x2028 || scalar == 0x2029) {
      mapped += ' ';
      continue;
    }
    int8_t category = u_charType(scalar);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
    mapped.append(text.data() + start, static_cast<size_t>(i - start));
  }

  // Step 2: collapse runs of spaces and trim both ends.
  std::string collapsed;
  collapsed.reserve(mapped.size());
  // Going byte by byte is fine here, as the byte for a space never occurs inside a multi-byte
  // UTF-8 sequence.
  for (char c : mapped) {
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed += c;
  }
  // Runs are already collapsed, so at most one space can be left at the end.
  if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();

  // Step 3: cut by Unicode scalars (not bytes, not user-perceived characters).
  const auto* out = reinterpret_cast<const uint8_t*>(collapsed.data());
  int32_t outLength = static_cast<int32_t>(collapsed.size());
  int32_t offset = 0;
  size_t scalars = 0;
  int32_t cutAt = -1;
  while (offset < outLength) {
    // Remembers where the last kept scalar ends, leaving room for the ellipsis. If the limit were
    // 5, "abcdefg" would set this at offset 4, overflow on the sixth scalar and become "abcd…",
    // five scalars in all; "abcde" would stay whole.
    if (scalars == messageScalarLimit - 1) cutAt = offset;
    U8_FWD_1(out, offset, outLength);
    ++scalars;
    if (scalars > messageScalarLimit) {
      std::string cut = collapsed.substr(0, static_cast<size_t>(cutAt));
      appendScalar(0x2026, cut);
      return cut;
    }
  }
  return collapsed;
}

std::expected<DeliveryError, DecodeFailure> DeliveryError::decode(const ObjectReader& reader) {
  auto errorClass = reader.enumeration("class", &parseDeliveryErrorClass);
  if (!errorClass) return std::unexpected(std::move(errorClass).error());
  auto message = reader.string("message");
  if (!message) return std::unexpected(std::move(message).error());
  auto retryable = reader.boolean("retryable");
  if (!retryable) return std::unexpected(std::move(retryable).error());
  return stored(*errorClass, std::move(*message), *retryable);
}

void DeliveryError::encode(ObjectWriter& writer) const {
  writer.setString("class", std::string(rawValue(errorClass)));
  writer.setString("message", message);
  writer.setBool("retryable", retryable);
}

// Messages match under canonical equivalence, so "é" as one scalar equals "e" followed by a
// combining accent.
bool operator==(const DeliveryError& a, const DeliveryError& b) {
  return a.errorClass == b.errorClass && a.retryable == b.retryable &&
         platform::unicode::canonicallyEquivalent(a.message, b.message);
}

}  // namespace klovi::delivery
