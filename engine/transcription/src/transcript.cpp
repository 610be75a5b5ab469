/*
 * Reads a transcript from JSON bytes and builds the JSON document for a list of segments. Decoding
 * parses the whole input first, then takes the segments, language and text in that order and stops
 * at the first error. Building derives the text from the segments, so the two agree in what is
 * written.
 */
#include "klovi/transcription/transcript.h"

#include <fmt/format.h>

namespace klovi::engine {
namespace {

JSONError typeMismatch(std::string message, std::string location) {
  return JSONError{JSONError::Kind::kTypeMismatch, std::move(message), std::move(location)};
}

// Reads an optional text member: missing or null is absent, a string is the
// text, anything else fails the decode.
[[nodiscard]] std::expected<std::optional<std::string>, JSONError> optionalText(
    const JSONValue::Object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->second.isNull()) return std::nullopt;
  const std::string* text = it->second.stringValue();
  if (text == nullptr) {
    return std::unexpected(typeMismatch("expected a string or null", std::string(key)));
  }
  return *text;
}

}  // namespace

std::expected<Transcript, JSONError> Transcript::decode(std::string_view bytes) {
  auto parsed = parseDocument(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->objectValue() == nullptr) {
    return std::unexpected(typeMismatch("transcript must be a JSON object", ""));
  }
  // This refers into `parsed`, which has to stay alive and unmoved until the last member is read.
  const JSONValue::Object& object = *parsed->objectValue();

  Transcript transcript;
  auto segments = object.find("segments");
  // Missing or null segments leave the list empty; any other value that is not an array fails the
  // decode.
  if (segments != object.end() && !segments->second.isNull()) {
    if (segments->second.arrayValue() == nullptr) {
      return std::unexpected(typeMismatch("segments must be a JSON array", "segments"));
    }
    const JSONValue::Array& array = *segments->second.arrayValue();
    transcript.segments.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
      auto segment = Segment::decode(array[i]);
      if (!segment) {
        JSONError error = segment.error();
        // The array position replaces whatever location the segment's own decode gave: a fault in
        // the third element is reported at segments[2].
        error.location = fmt::format("segments[{}]", i);
        return std::unexpected(std::move(error));
      }
      transcript.segments.push_back(std::move(*segment));
    }
  }

  auto language = optionalText(object, "language");
  if (!language) return std::unexpected(language.error());
  transcript.language = std::move(*language);
  auto text = optionalText(object, "text");
  if (!text) return std::unexpected(text.error());
  transcript.text = std::move(*text);
  return transcript;
}

JSONValue transcriptDocument(const std::vector<Segment>& segments,
                             const std::optional<std::string>& language) {
  JSONValue::Array array;
  array.reserve(segments.size());
  for (const Segment& s : segments) array.push_back(s.encode());
  JSONValue::Object document;
  document.emplace("segments", JSONValue::array(std::move(array)));
  // The key is written even without a language; its null reads back through optionalText as
  // absent.
  document.emplace("language", language ? JSONValue::string(*language) : JSONValue::null());
  document.emplace("text", JSONValue::string(joinedText(segments)));
  return JSONValue::object(std::move(document));
}

}  // namespace klovi::engine
