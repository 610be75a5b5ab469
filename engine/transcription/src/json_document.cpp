/*
 * Parses and writes JSON documents and turns failures of either into JSONError. When a key is
 * repeated, the last value wins.
 */
#include "klovi/transcription/json_document.h"

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"

namespace klovi::engine {

// Both functions below leave the location empty, so their errors read as the message alone.
std::string JSONError::description() const {
  if (location.empty()) return message;
  return message + " at " + location;
}

std::expected<JSONValue, JSONError> parseDocument(std::string_view text) {
  auto value = json::parseValue(
      text, {.wideIntegersAsDoubles = false, .repeatedKeys = json::RepeatedKeys::keepLast});
  if (!value) {
    return std::unexpected(JSONError{JSONError::Kind::kMalformed, value.error().message, ""});
  }
  return std::move(*value);
}

std::expected<std::string, JSONError> writeDocument(const JSONValue& value) {
  auto text = json::write(value, json::WritePolicy::engineDocument());
  // The writer's own error is not passed on; a failed write is reported as kNotFinite.
  if (!text) {
    return std::unexpected(JSONError{JSONError::Kind::kNotFinite,
                                     "a number that is not finite cannot be written", ""});
  }
  return std::move(*text);
}

}  // namespace klovi::engine
