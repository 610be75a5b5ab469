// The JSON writer: values and strings as JSON text under a WritePolicy
// (write_policy.h). Compact: no white space anywhere; object members in
// their key order (JSONValue::Object keeps keys in byte order, so members
// come out sorted at every depth).
//
// Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "klovi/json/encode_error.h"
#include "klovi/json/json_value.h"
#include "klovi/json/write_policy.h"

namespace klovi::json {

// The text of `value`. Fails with nonFiniteNumber (and the value's coding
// path) when a double inside is infinite or NaN; nothing is produced then.
[[nodiscard]] std::expected<std::string, EncodeError> write(const JSONValue& value,
                                                            const WritePolicy& policy);
[[nodiscard]] std::expected<std::string, EncodeError> write(const JSONValue::Object& members,
                                                            const WritePolicy& policy);

// Appends the text of `value` to `out`. On failure `out` holds an
// unspecified prefix and should be dropped.
[[nodiscard]] std::expected<void, EncodeError> appendValue(std::string& out, const JSONValue& value,
                                                           const WritePolicy& policy);

// Appends `text` as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view text, const WritePolicy& policy);

// `text` escaped for use between JSON double quotes (no quotes added), for
// lines whose layout is composed by hand.
std::string escaped(std::string_view text, const WritePolicy& policy);

}  // namespace klovi::json
