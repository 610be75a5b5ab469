// The canonical JSON text of FORMAT.md, written from a JSONValue.
#pragma once

#include <expected>
#include <string>

#include "klovi/delivery/json_value.h"
#include "klovi/delivery/schema_error.h"

namespace klovi::delivery::internal {

// Appends the canonical text of `value` to `out`. On failure (a double that
// is not finite) `out` holds an unspecified prefix and should be dropped.
std::expected<void, EncodeError> appendCanonical(const JSONValue& value, std::string& out);
std::expected<void, EncodeError> appendCanonical(const JSONValue::Object& value, std::string& out);

// A JSON string literal, quotes included, with the canonical escapes.
void appendQuoted(std::string_view text, std::string& out);

}  // namespace klovi::delivery::internal
