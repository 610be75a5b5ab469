/*
 * Holds transcript segments as JSON objects and prepares them for output. Segment::fromFields
 * builds one from raw fields, cleaning the text on the way, and decode wraps an object that
 * already exists. mergeTrackSegments labels copies of two tracks' segments, shifts them onto a
 * common clock and sorts them; joinedText makes one string from their texts.
 */
#include "klovi/transcription/segment.h"

#include <algorithm>
#include <cmath>

namespace klovi::engine {
namespace {

// JSON has no form for NaN or infinity, so such a value becomes null. A float always fits a double
// exactly.
JSONValue widened(float value) {
  if (!std::isfinite(value)) return JSONValue::null();
  return JSONValue::number(static_cast<double>(value));
}

// White space and line breaks trimmed from the ends of a segment's text:
// the ASCII ones and the Unicode ones beyond ASCII, as UTF-8 sequences.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns the byte length of the one space at the front, or 0 when there is none, which is what
// ends the loop in trimmedView. A wide space counts as a whole sequence, so trimming never splits
// a character. trailingSpace does the same at the back.
size_t leadingSpace(std::string_view t) {
  if (t.empty()) return 0;
  if (isAsciiSpace(t.front())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (t.starts_with(w)) return w.size();
  }
  return 0;
}

size_t trailingSpace(std::string_view t) {
  if (t.empty()) return 0;
  if (isAsciiSpace(t.back())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (t.ends_with(w)) return w.size();
  }
  return 0;
}

// The result points into the caller's bytes and is valid only as long as they are.
std::string_view trimmedView(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

Segment Segment::fromFields(const SondrelSegmentFields& fields) {
  JSONValue::Object raw;
  raw.emplace("start", widened(fields.start));
  raw.emplace("end", widened(fields.end));
  raw.emplace("text", JSONValue::string(cleanSegmentText(fields.text)));
  raw.emplace("no_speech_prob", widened(fields.noSpeechProb));
  raw.emplace("compression_ratio", widened(fields.compressionRatio));
  raw.emplace("avg_logprob", widened(fields.avgLogprob));
  return Segment(std::move(raw));
}

// Looks the key up on each call, so an absent key shows up here as nullopt and not when the
// segment is decoded.
std::optional<double> Segment::numberAt(std::string_view key) const {
  auto it = raw_.find(key);
  if (it == raw_.end()) return std::nullopt;
  return it->second.numericValue();
}

std::optional<std::string> Segment::stringAt(std::string_view key) const {
  auto it = raw_.find(key);
  if (it == raw_.end() || it->second.stringValue() == nullptr) return std::nullopt;
  return *it->second.stringValue();
}

// Works on a copy, so the original keeps its times. A start of 1.5 with an offset of 0.25 becomes
// 1.75; a time that is absent or has no numeric value stays as it is.
Segment Segment::labeled(std::string_view speaker, double offset) const {
  JSONValue::Object raw = raw_;
  raw.insert_or_assign("speaker", JSONValue::string(std::string(speaker)));
  for (const char* key : {"start", "end"}) {
    auto it = raw.find(key);
    if (it == raw.end()) continue;
    if (auto n = it->second.numericValue()) it->second = JSONValue::number(*n + offset);
  }
  return Segment(std::move(raw));
}

// Only the outer shape is checked: any object is accepted, whatever its keys.
std::expected<Segment, JSONError> Segment::decode(const JSONValue& value) {
  const JSONValue::Object* object = value.objectValue();
  if (object == nullptr) {
    return std::unexpected(
        JSONError{JSONError::Kind::kTypeMismatch, "segment must be a JSON object", ""});
  }
  return Segment(*object);
}

// Cleans in two passes, so that spaces left on both sides of a dropped marker also merge: "a <|x|>
// b" becomes "a  b" and then "a b". The ends are not trimmed; joinedText does that.
std::string cleanSegmentText(std::string_view text) {
  // Pass 1: drop every "<|" ... "|>" marker whose inside holds no '|'.
  std::string unmarked;
  unmarked.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "<|") == 0) {
      size_t j = i + 2;
      while (j < text.size() && text[j] != '|') ++j;
      // Anything else is ordinary text: "<|a|b" has no closing '>' after its second '|', so the
      // '<' is copied and the scan moves on by one byte.
      if (j + 1 < text.size() && text[j + 1] == '>') {
        i = j + 2;
        continue;
      }
    }
    unmarked.push_back(text[i]);
    ++i;
  }
  // Pass 2: a run of two or more spaces or tabs becomes one space; a lone tab
  // stays a tab.
  std::string out;
  out.reserve(unmarked.size());
  for (size_t k = 0; k < unmarked.size();) {
    char c = unmarked[k];
    if (c == ' ' || c == '\t') {
      size_t run = k;
      while (run < unmarked.size() && (unmarked[run] == ' ' || unmarked[run] == '\t')) ++run;
      if (run - k >= 2) {
        out.push_back(' ');
      } else {
        out.push_back(c);
      }
      k = run;
    } else {
      out.push_back(c);
      ++k;
    }
  }
  return out;
}

std::vector<Segment> mergeTrackSegments(const std::vector<Segment>& system,
                                        const std::vector<Segment>& mic, double systemOffset,
                                        double micOffset) {
  std::vector<Segment> merged;
  merged.reserve(system.size() + mic.size());
  for (const Segment& s : system) merged.push_back(s.labeled("others", systemOffset));
  for (const Segment& s : mic) merged.push_back(s.labeled("me", micOffset));
  // Stable, so segments with equal starts keep their input order, with system before mic. One
  // without a start sorts as if at 0.
  std::stable_sort(merged.begin(), merged.end(), [](const Segment& a, const Segment& b) {
    return a.start().value_or(0) < b.start().value_or(0);
  });
  return merged;
}

std::string joinedText(const std::vector<Segment>& segments) {
  std::string joined;
  bool first = true;
  for (const Segment& s : segments) {
    if (!first) joined.push_back(' ');
    first = false;
    std::optional<std::string> text = s.text();
    if (text) joined += trimmedView(*text);
  }
  // Copies the view into a string of its own before the local buffer goes away.
  return std::string(trimmedView(joined));
}

}  // namespace klovi::engine
