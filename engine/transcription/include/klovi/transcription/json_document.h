// The engine's JSON documents (the transcript, progress and serve lines, the
// warm-up marker; engine/transcription/FORMAT.md, engine/engine-core/
// FORMAT.md) and the error of reading or writing them. Values are the
// system's JSONValue (json/); this header fixes the engine's rules for them:
// slashes escaped and texts copied as they are when written (the writer's
// engineDocument policy), integers wider than 64 bits refused and the last
// of a repeated key kept when read.
//
// Pure functions and plain values; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "klovi/json/json_value.h"

namespace klovi::engine {

using json::JSONValue;

// The failure of reading or writing engine JSON. Code branches on `kind`;
// `message` and `location` are for people.
struct JSONError {
  enum class Kind {
    kMalformed,     // not JSON at all (the parser's own message)
    kTypeMismatch,  // valid JSON of the wrong shape, e.g. a non-object segment
    kNotFinite,     // a double that is infinite or not a number cannot be written
  };

  Kind kind = Kind::kMalformed;
  std::string message;
  // Where in the document: "" for the top level, else a path such as
  // "segments[2]".
  std::string location;

  // The message, followed by " at <location>" when there is a location.
  std::string description() const;
};

// Reads one JSON text. Numbers that are whole and within the signed 64-bit
// range become integers however they are written (3, 3.0, 3e0); other
// numbers become doubles. Fails with kMalformed when the text is not one
// valid JSON value (an integer literal wider than 64 bits included).
[[nodiscard]] std::expected<JSONValue, JSONError> parseDocument(std::string_view text);

// Writes the value as compact one-line JSON without a trailing line feed:
// "/" escaped as "\/", control characters escaped, other bytes as they are;
// integers in decimal; doubles in their shortest round-trip form (whole
// values without a fraction, an exponent only below 1e-4 or from 1e16).
// Fails with kNotFinite when a double is infinite or not a number.
[[nodiscard]] std::expected<std::string, JSONError> writeDocument(const JSONValue& value);

}  // namespace klovi::engine
