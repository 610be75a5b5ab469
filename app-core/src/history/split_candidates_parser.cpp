/*
 * Reads split candidates from a program's output. Only the last non-blank line is parsed, so log
 * lines before it do no harm. Without a JSON object holding a candidates array there is no result
 * at all, whereas a bad entry inside the array is skipped alone.
 */
#include "klovi/app/history/split_candidates_parser.h"

#include <cmath>

#include "history/split_json.h"
#include "klovi/app/history/split_transcript.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

using internal::finiteNumber;
using json::JSONValue;

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The last line of `text` (split at line feeds) that is not blank.
std::optional<std::string_view> lastLine(std::string_view text) {
  // For "log\n{}\n" the first pass finds the empty text after the final feed and cuts it off; the
  // second returns "{}".
  while (!text.empty()) {
    const auto feed = text.rfind('\n');
    const std::string_view line = feed == std::string_view::npos ? text : text.substr(feed + 1);
    if (!isBlank(line)) return line;
    if (feed == std::string_view::npos) break;
    text = text.substr(0, feed);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SplitCandidatesResult> SplitCandidatesParser::parse(std::string_view stdout) {
  const auto line = lastLine(stdout);
  if (!line) return std::nullopt;
  const auto document = json::parseValue(*line);
  if (!document) return std::nullopt;
  const auto* object = document->objectValue();
  if (object == nullptr) return std::nullopt;
  const auto candidates = object->find("candidates");
  if (candidates == object->end() || candidates->second.arrayValue() == nullptr)
    return std::nullopt;

  SplitCandidatesResult result;
  for (const JSONValue& entry : *candidates->second.arrayValue()) {
    const auto* fields = entry.objectValue();
    if (fields == nullptr) continue;
    const auto t = finiteNumber(*fields, "t");
    // A candidate is useless without a time, so a missing or negative one drops the entry. Reason
    // and score are optional and fall back to empty text and 0.
    if (!t || *t < 0) continue;
    const auto reason = fields->find("reason");
    const std::string* reasonText =
        reason == fields->end() ? nullptr : reason->second.stringValue();
    result.candidates.push_back(SplitCandidate{*t, reasonText ? *reasonText : std::string(),
                                               finiteNumber(*fields, "score").value_or(0)});
  }
  const auto duration = finiteNumber(*object, "duration_seconds");
  result.durationSeconds = duration && *duration >= 0 ? *duration : 0;
  // Left unset when absent, which makes the split editor read the transcript file instead.
  const auto segments = object->find("segments");
  if (segments != object->end() && segments->second.arrayValue() != nullptr)
    result.segments = SplitTranscript::segments(*segments->second.arrayValue());
  return result;
}

}  // namespace klovi::app
