/*
 * Proposes times at which a recording could be split. Two passes over the segments collect
 * candidates: long pauses between neighbours, and farewell or change-of-topic phrases matched by a
 * weighted regular expression table. Both kinds go into one list, which is sorted by time and then
 * thinned so that close neighbours leave one survivor. The patterns are compiled on first use and
 * shared by later calls.
 */
#include "klovi/engine/resplit_candidates.h"

#include <fmt/format.h>
#include <unicode/regex.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "klovi/platform/icu_text.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

using json::JSONValue;

// Missing, NaN, infinite and negative times all become "no time", so the arithmetic and the sort
// below never meet a NaN.
std::optional<double> usableTime(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

struct Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  // Points into the static table of `signOffPatterns()`, which is not modified after it is built,
  // so the pointer stays valid for the whole run.
  const ResplitCandidates::SignOff* signOff;
};

// Compiled once; the patterns are constants that compile, so a failure here
// is a broken build and leaves that pattern out rather than crashing a run.
const std::vector<Compiled>& compiledSignOffs() {
  static const std::vector<Compiled> compiled = [] {
    std::vector<Compiled> out;
    for (const ResplitCandidates::SignOff& signOff : ResplitCandidates::signOffPatterns()) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parse;
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          platform::unicode::fromUtf8(signOff.pattern), 0, parse, status));
      if (U_SUCCESS(status) && pattern) out.push_back({std::move(pattern), &signOff});
    }
    return out;
  }();
  return compiled;
}

// The first matching table entry wins, not the heaviest or the earliest in the text: "take care,
// let's wrap up" yields "take care" at 0.65 although the later entry weighs 0.85. Reordering the
// table therefore changes scores. An entry whose matcher fails is passed over.
const ResplitCandidates::SignOff* firstSignOff(const icu::UnicodeString& text) {
  for (const Compiled& entry : compiledSignOffs()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(entry.pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) continue;
    if (matcher->find(status) && U_SUCCESS(status)) return entry.signOff;
  }
  return nullptr;
}

}  // namespace

JSONValue::Object ResplitCandidate::jsonObject() const {
  return {{"t", JSONValue::number(t)},
          {"reason", JSONValue::string(reason)},
          {"score", JSONValue::number(score)}};
}

// Each row holds a pattern, its score and the label shown in the reason. The patterns are compiled
// without a case-insensitive flag and must be written in lower case, because the text is
// lowercased before matching.
const std::vector<ResplitCandidates::SignOff>& ResplitCandidates::signOffPatterns() {
  static const std::vector<SignOff> table = {
      {R"(\blet me jump\b)", 0.85, "let me jump"},
      {R"(\bi(?:'ve| have| gotta| got to)?\s+(?:gotta|got to|have to|need to)\s+(?:jump|hop|go|run)\b)",
       0.85, "I gotta jump/hop"},
      {R"(\bi'?ll let you go\b)", 0.8, "I'll let you go"},
      {R"(\bthanks\s+for\s+(?:your|the)\s+time\b)", 0.8, "thanks for your time"},
      {R"(\b(?:all\s*right|alright|ok|okay)[,!.\s]+thanks\b)", 0.75, "alright, thanks"},
      {R"(\bthanks[,!.\s]+(?:everyone|all|guys|folks|team)\b)", 0.75, "thanks everyone"},
      {R"(\bappreciate\s+(?:it|you|the time)\b)", 0.7, "appreciate it"},
      {R"(\bsee\s+you\s+(?:next\s+time|next\s+week|tomorrow|then|later|soon)\b)", 0.8,
       "see you \u2026"},
      {R"(\btalk\s+(?:to\s+you\s+)?(?:soon|later|tomorrow|next\s+week)\b)", 0.75,
       "talk soon/later"},
      {R"(\bcatch\s+you\s+(?:later|tomorrow|next\s+time|next\s+week)\b)", 0.7, "catch you later"},
      {R"(\bhave\s+a\s+(?:good|great)\s+(?:one|day|weekend|night)\b)", 0.65, "have a good one"},
      {R"(\btake\s+(?:care|it\s+easy)\b)", 0.65, "take care"},
      {R"(\bbye[,!.\s]+(?:now|everyone|all|guys|folks|team)?\b)", 0.6, "bye"},
      {R"(\bnext\s+(?:agenda\s+item|on\s+the\s+agenda|topic|item)\b)", 0.7, "next agenda item"},
      {R"(\b(?:ok|okay|alright)[,!.\s]+(?:moving\s+on|next\s+topic|let'?s\s+move\s+on)\b)", 0.7,
       "moving on"},
      {R"(\blet'?s\s+wrap(?:\s+up)?\b)", 0.85, "let's wrap up"},
      {R"(\bwe\s+can\s+(?:end|stop|wrap)\s+(?:here|now|it\s+up)\b)", 0.8, "we can end here"},
      {R"(\bend\s+the\s+recording\b)", 0.75, "end the recording"},
      {R"(\bstop(?:ping)?\s+(?:the\s+)?recording\b)", 0.7, "stopping the recording"},
  };
  return table;
}

std::vector<ResplitCandidate> ResplitCandidates::candidates(const std::vector<Segment>& segments) {
  std::vector<ResplitCandidate> found;
  // Written as `k + 1 < size` because `size() - 1` would wrap round on an empty list.
  for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
    const std::optional<double> end = usableTime(segments[k].end());
    const std::optional<double> start = usableTime(segments[k + 1].start());
    if (!end || !start) continue;
    const double pause = *start - *end;
    if (!std::isfinite(pause) || pause < minimumGapSeconds) continue;
    // The split is placed where speech resumes. The score grows with the pause: 120 s gives 120 /
    // 600 + 0.5 = 0.7, and from 270 s the cap of 0.95 applies. The label drops the fraction, so
    // 120.8 s reads "silence_gap_120s".
    found.push_back({*start, fmt::format("silence_gap_{}s", static_cast<std::int64_t>(pause)),
                     std::min(pause / 600 + 0.5, 0.95)});
  }
  for (const Segment& segment : segments) {
    const std::string text = platform::unicode::lowercase(segment.text().value_or(std::string()));
    if (platform::unicode::trimWhiteSpace(text).empty()) continue;
    // The segment's end is preferred so that the split falls after the phrase; the start is only a
    // fallback.
    std::optional<double> t = usableTime(segment.end());
    if (!t) t = usableTime(segment.start());
    if (!t) continue;
    if (const SignOff* signOff = firstSignOff(platform::unicode::fromUtf8(text))) {
      found.push_back({*t, fmt::format("dialogue:'{}'", signOff->label), signOff->weight});
    }
  }
  // Stable: on equal times pauses (added first) stay ahead of phrases.
  std::stable_sort(found.begin(), found.end(),
                   [](const ResplitCandidate& a, const ResplitCandidate& b) { return a.t < b.t; });
  std::vector<ResplitCandidate> kept;
  for (ResplitCandidate& candidate : found) {
    // Distance is measured from the last kept candidate, and a better one replaces it together
    // with its time, so the window moves along. With a window of 30 s, candidates at 100 (0.7),
    // 120 (0.85) and 145 (0.6) would leave just the one at 120. On equal scores the earlier one
    // stays.
    if (!kept.empty() && candidate.t - kept.back().t < mergeWindowSeconds) {
      if (candidate.score > kept.back().score) kept.back() = std::move(candidate);
      continue;
    }
    kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace klovi::engine
