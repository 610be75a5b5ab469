/*
 * Turns an engine's transcript JSON into one line of text. Segment texts are trimmed, ordered by
 * start time and joined with spaces; the top-level text serves only when the segments yield
 * nothing. Entries of the wrong type are skipped, and the one error is data that does not parse to
 * an object.
 */
#include "klovi/voice/engines/engine_transcript_json.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::voice::EngineTranscriptJSON {
namespace {

struct Piece {
  std::optional<double> start;
  std::size_t index;
  std::string text;
};

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

}  // namespace

std::expected<std::string, ParseError> flattenedText(std::string_view data) {
  auto parsed = json::parseValue(data);
  if (!parsed || !parsed->objectValue()) return std::unexpected(ParseError::malformed);
  const json::JSONValue::Object& top = *parsed->objectValue();

  std::vector<Piece> pieces;
  if (auto segments = top.find("segments");
      segments != top.end() && segments->second.arrayValue()) {
    const json::JSONValue::Array& array = *segments->second.arrayValue();
    for (std::size_t index = 0; index < array.size(); ++index) {
      const json::JSONValue::Object* segment = array[index].objectValue();
      if (!segment) continue;
      auto textField = segment->find("text");
      if (textField == segment->end() || !textField->second.stringValue()) continue;
      std::string text = trimmed(*textField->second.stringValue());
      if (text.empty()) continue;
      std::optional<double> start;
      if (auto startField = segment->find("start"); startField != segment->end()) {
        // numericValue answers only for integers and numbers, never for a
        // boolean, a string or null.
        std::optional<double> value = startField->second.numericValue();
        // A NaN would break the ordering that the sort below relies on, so a start that is not
        // finite counts as missing.
        if (value && std::isfinite(*value)) start = value;
      }
      pieces.push_back({start, index, std::move(text)});
    }
  }
  // Timed pieces come first, and untimed ones follow in file order: starts of 2.0, none and 0.5
  // come out as 0.5, 2.0, none. Stability also keeps equal starts in file order.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (a.start && b.start) return *a.start < *b.start;
    return a.start.has_value() && !b.start.has_value();
  });
  std::string joined;
  for (const Piece& piece : pieces) {
    if (!joined.empty()) joined += ' ';
    joined += piece.text;
  }
  joined = trimmed(joined);
  if (!joined.empty()) return joined;

  auto text = top.find("text");
  // A document without any text is a success with an empty string, not a malformed one.
  if (text == top.end() || !text->second.stringValue()) return std::string();
  return trimmed(*text->second.stringValue());
}

}  // namespace klovi::voice::EngineTranscriptJSON
