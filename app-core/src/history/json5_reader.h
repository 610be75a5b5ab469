// internal::json5: a small reader of JSON5 documents (JSON with comments,
// trailing commas, unquoted keys, single-quoted strings and the wider number
// forms: hexadecimal, a leading or trailing decimal point, a leading "+",
// Infinity and NaN), for transcripts that a person or another tool edited.
// Strict JSON goes through klovi::json's parser; this is only its fallback.
//
// Threading: a pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "klovi/json/json_value.h"

namespace klovi::app::internal::json5 {

// The one value of `bytes` (white space and comments around it allowed);
// none when the bytes are not UTF-8, not JSON5, nest deeper than 256 levels
// or hold anything after the value. An object's repeated key keeps its first
// value. Integers without fraction or exponent that fit 64 bits read as
// integers, every other number as a double.
std::optional<json::JSONValue> parse(std::string_view bytes);

}  // namespace klovi::app::internal::json5
