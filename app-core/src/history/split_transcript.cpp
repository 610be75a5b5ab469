/*
 * Reads a transcript file into segments sorted by start time. load limits which files are read and
 * how large they may be, parse finds the list of segments, and segments drops unusable elements
 * and numbers the rest. An unreadable file or one without a list gives nullopt, while a list with
 * nothing usable gives an empty vector.
 */
#include "klovi/app/history/split_transcript.h"

#include <algorithm>
#include <cmath>

#include "history/json5_reader.h"
#include "history/split_json.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using internal::finiteNumber;
using json::JSONValue;

const std::string* text(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

}  // namespace

std::optional<std::vector<SplitSegment>> SplitTranscript::load(platform::FileSystem& fs,
                                                               const std::string& path) {
  // Opening a pipe could otherwise block before the check for a regular file below gets its turn.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > kReadCap) return std::nullopt;
  // One byte over the cap tells a file that grew since the status apart.
  const auto bytes = (*file)->readAll(kReadCap + 1);
  if (!bytes || bytes->size() > kReadCap) return std::nullopt;
  file->reset();
  return parse(*bytes);
}

std::optional<std::vector<SplitSegment>> SplitTranscript::parse(std::string_view data) {
  std::optional<JSONValue> document;
  // Strict JSON is tried first; the JSON5 reader is only the fallback for text it rejects.
  if (auto strict = json::parseValue(data)) {
    document = std::move(*strict);
  } else {
    document = internal::json5::parse(data);
  }
  if (!document) return std::nullopt;
  if (const auto* object = document->objectValue()) {
    const auto found = object->find("segments");
    if (found != object->end() && found->second.arrayValue() != nullptr)
      return segments(*found->second.arrayValue());
  }
  if (const auto* array = document->arrayValue()) return segments(*array);
  return std::nullopt;
}

std::vector<SplitSegment> SplitTranscript::segments(const JSONValue::Array& array) {
  std::vector<SplitSegment> kept;
  kept.reserve(array.size());
  for (const JSONValue& element : array) {
    const auto* object = element.objectValue();
    if (object == nullptr) continue;
    const auto start = finiteNumber(*object, "start");
    // A bad start or blank text costs only this element, not the whole transcript.
    if (!start || *start < 0) continue;
    const std::string* words = text(*object, "text");
    if (words == nullptr) continue;
    const std::string_view trimmed = platform::unicode::trimWhiteSpace(*words);
    if (trimmed.empty()) continue;
    const auto end = finiteNumber(*object, "end");
    const std::string* speaker = text(*object, "speaker");
    // A missing end, or one before the start, becomes the start: start 5 with end 3 gives a
    // segment from 5 to 5. The id 0 is replaced after the sort.
    kept.push_back(SplitSegment{0, *start, end && *end >= *start ? *end : *start,
                                std::string(trimmed),
                                speaker ? std::optional(*speaker) : std::nullopt});
  }
  // A stable sort keeps segments with equal starts in file order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SplitSegment& a, const SplitSegment& b) { return a.start < b.start; });
  // Numbered after sorting, so an id equals the segment's position.
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i].id = static_cast<int>(i);
  return kept;
}

}  // namespace klovi::app
