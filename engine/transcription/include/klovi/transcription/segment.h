// Segment: one timed piece of speech in a transcript, kept as its raw JSON
// object so that keys the engine does not know survive a read and a write
// (keys and their meaning: engine/transcription/FORMAT.md).
//
// A plain value without shared state: safe to copy and pass between threads.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/transcription/json_document.h"

namespace klovi::engine {

// One segment as the speech-recognition engine returns it.
struct SondrelSegmentFields {
  float start = 0;  // seconds from the first sample passed to the model
  float end = 0;
  std::string text;
  float noSpeechProb = 0;
  float compressionRatio = 0;
  float avgLogprob = 0;
};

class Segment {
 public:
  Segment() = default;
  explicit Segment(JSONValue::Object raw) : raw_(std::move(raw)) {}

  // A segment with exactly the keys start, end, text, no_speech_prob,
  // compression_ratio and avg_logprob: each number widened to a double, or
  // null when it is not finite; the text through cleanSegmentText().
  static Segment fromFields(const SondrelSegmentFields& fields);

  const JSONValue::Object& raw() const { return raw_; }

  // The number under the key when it is an int or a double; absent when the
  // key is missing or holds another case.
  std::optional<double> start() const { return numberAt("start"); }
  std::optional<double> end() const { return numberAt("end"); }
  std::optional<double> noSpeechProb() const { return numberAt("no_speech_prob"); }
  std::optional<double> compressionRatio() const { return numberAt("compression_ratio"); }

  // The string under the key; absent when missing or not a string.
  std::optional<std::string> text() const { return stringAt("text"); }
  std::optional<std::string> speaker() const { return stringAt("speaker"); }

  // True when the key "speaker" is present, whatever its value.
  bool hasSpeaker() const { return raw_.contains("speaker"); }

  // A copy with `speaker` set to the given text and each int or double
  // `start` and `end` turned into the double value + offset. Other cases and
  // missing keys stay as they are.
  Segment labeled(std::string_view speaker, double offset) const;

  // A segment is exactly its raw object. Fails with kTypeMismatch
  // ("segment must be a JSON object") for any other value.
  [[nodiscard]] static std::expected<Segment, JSONError> decode(const JSONValue& value);
  JSONValue encode() const { return JSONValue::object(raw_); }

  bool operator==(const Segment& other) const = default;

 private:
  std::optional<double> numberAt(std::string_view key) const;
  std::optional<std::string> stringAt(std::string_view key) const;

  JSONValue::Object raw_;
};

// Removes every special-token marker "<|...|>" and then turns each run of two
// or more spaces or tabs into one space. Does not trim.
std::string cleanSegmentText(std::string_view text);

// Labels the system segments "others" (shifted by systemOffset) and the
// microphone segments "me" (shifted by micOffset), and returns them in a
// stable order by start time (a missing start counts as 0), system first
// among equal starts.
std::vector<Segment> mergeTrackSegments(const std::vector<Segment>& system,
                                        const std::vector<Segment>& mic, double systemOffset,
                                        double micOffset);

// The transcript's full text: each segment's text (empty when missing)
// trimmed of white space and line breaks, joined with one space, and the
// result trimmed again.
std::string joinedText(const std::vector<Segment>& segments);

}  // namespace klovi::engine
