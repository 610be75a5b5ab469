// Transcript: the engine's result for one recording, the transcript document
// that lies beside the audio as "<audio path>.transcript.json". Its byte
// format is described in engine/transcription/FORMAT.md.
//
// Transcript is only ever decoded; the writer composes the document with
// transcriptDocument() and writeDocument().
//
// Plain values without shared state: safe to pass between threads.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/transcription/json_document.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine {

// The suffix appended to an audio file's whole path to name its transcript.
inline constexpr std::string_view kTranscriptSuffix = ".transcript.json";

struct Transcript {
  std::vector<Segment> segments;  // document order
  std::optional<std::string> language;
  std::optional<std::string> text;

  // Decodes a document. `segments` may be missing or null (no segments);
  // `language` and `text` may be missing or null (absent). Fails with:
  //  - kMalformed when the bytes are not JSON;
  //  - kTypeMismatch when the top level is not an object, `segments` is not
  //    an array, an element of it is not an object ("segment must be a JSON
  //    object", located at "segments[i]"), or `language` or `text` is
  //    neither a string nor null.
  // Keys other than these three are ignored.
  [[nodiscard]] static std::expected<Transcript, JSONError> decode(std::string_view bytes);
};

// The document object with exactly the keys `segments` (each segment's raw
// object), `language` (the string, or null when absent) and `text`
// (joinedText of the segments).
JSONValue transcriptDocument(const std::vector<Segment>& segments,
                             const std::optional<std::string>& language);

}  // namespace klovi::engine
