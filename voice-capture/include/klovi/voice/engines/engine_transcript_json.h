// voice::EngineTranscriptJSON: the one line of text a dictation needs from
// the transcript JSON klovi-engine writes (engine/transcription/FORMAT.md):
// the segments' texts in time order, joined by single spaces, or the
// transcript's overall text when no segment carries any. Lenient about
// everything but the outer shape.
//
// Threading: pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace klovi::voice::EngineTranscriptJSON {

enum class ParseError { malformed };

// The text of a transcript. Segments are ordered by a finite numeric
// "start" (equal starts in file order), segments without one after them in
// file order; blank segment texts are left out, the others trimmed of white
// space and line breaks. With no segment text, the top-level "text"
// trimmed; "" when it is missing too. Error: malformed when the bytes are
// not JSON or the top level is not an object.
[[nodiscard]] std::expected<std::string, ParseError> flattenedText(std::string_view data);

}  // namespace klovi::voice::EngineTranscriptJSON
