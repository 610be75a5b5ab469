/*
 * Turns one trimmed JSON line into a LedgerLine, then reads the structured record and the summary
 * model from it. decodeLedgerLine files the root's members into slots by key, refuses the line
 * when a required one is missing or mistyped, and fills in the rest of the line after those
 * checks. The texts and the structured node still refer to the parse, so structuredRecord and
 * summaryModelOf must run before the decoder takes another line. After a false return some
 * optional texts may already be set, so the line is to be read only after true.
 */
#include "ledger_line.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "klovi/json/key_table.h"
#include "klovi/json/node.h"
#include "ledger_common.h"

namespace klovi::library::internal {
namespace {

using json::Node;

// Each value is both the index into the slots and the bit in the filed mask, so the order must
// match kKeys exactly: kWords is 2, the place of "words". A new key goes into both at the same
// place, before kKeyCount, which sizes the slot array.
enum Key : std::size_t {
  kTs,
  kDurSec,
  kWords,
  kWordsMe,
  kWordsOthers,
  kTalkSecMe,
  kTalkSecOthers,
  kSegments,
  kHasSpeakers,
  kStatus,
  kSummary,
  kTarget,
  kAudio,
  kMarker,
  kSource,
  kEvent,
  kPieces,
  kArchived,
  kStructured,
  kSummaryProvider,
  kSummaryModel,
  kScenario,
  kKeyCount,
};

constexpr json::KeyTable kKeys = {
    "ts",
    "dur_sec",
    "words",
    "words_me",
    "words_others",
    "talk_sec_me",
    "talk_sec_others",
    "segments",
    "has_speakers",
    "status",
    "summary",
    "target",
    "audio",
    "marker",
    "source",
    "event",
    "pieces",
    "archived",
    "structured",
    "summary_provider",
    "summary_model",
    "scenario",
};

// Small enough for an int, so the casts of clamped counts in structuredRecord lose nothing.
constexpr std::int64_t kMaxCount = 10'000'000;

// The members of a `structured` object.
enum StructuredKey : std::size_t {
  kStructuredStatus,
  kReason,
  kBelowFloor,
  kDecisions,
  kActionItems,
  kDroppedTotal,
};

// In the order of StructuredKey, whose values index the slots filed from this table.
constexpr json::KeyTable kStructuredKeys = {
    "status", "reason", "below_floor", "decisions", "action_items", "dropped_total",
};

// A slot is read only after this test has shown that its member was present.
bool has(std::uint64_t filed, std::size_t key) { return (filed >> key) & 1; }

// Missing or null: absent (true); a string: its text (true); any other
// type: false, the line is refused.
bool optionalString(std::uint64_t filed, const Node* slots, Key key,
                    std::optional<std::string_view>& out) {
  if (!has(filed, key) || slots[key].isNull()) return true;
  out = slots[key].stringValue();
  return out.has_value();
}

}  // namespace

// A known member of the wrong type, null included, drops the whole record, yet the ledger line
// itself stays accepted. A reason text that parseStructuredReason does not know costs only the
// reason.
std::optional<HistoryStructured> structuredRecord(const LedgerLine& line) {
  const Node& node = line.structured;
  if (!node.isObject()) return std::nullopt;
  Node slots[kStructuredKeys.size()];
  const std::uint64_t filed = node.fileMembers(kStructuredKeys, slots);
  const Node* status = has(filed, kStructuredStatus) ? &slots[kStructuredStatus] : nullptr;
  if (status == nullptr || !status->isString()) return std::nullopt;
  std::optional<std::string_view> reasonText;
  if (has(filed, kReason)) {
    if (!slots[kReason].isString()) return std::nullopt;
    reasonText = slots[kReason].string();
  }
  bool belowFloor = false;
  if (has(filed, kBelowFloor)) {
    if (slots[kBelowFloor].type() != Node::Type::boolean) return std::nullopt;
    belowFloor = slots[kBelowFloor].boolean();
  }
  std::int64_t counts[3] = {0, 0, 0};
  const StructuredKey countKeys[3] = {kDecisions, kActionItems, kDroppedTotal};
  for (int i = 0; i < 3; ++i) {
    if (has(filed, countKeys[i])) {
      const auto value = integer(slots[countKeys[i]]);
      if (!value) return std::nullopt;
      // Clamped before the test for empty below, so a count of -3 becomes 0 there too.
      counts[i] = clampCount(*value);
    }
  }
  auto parsedStatus = parseStructuredStatus(status->string());
  if (!parsedStatus) return std::nullopt;
  // The dropped total plays no part: "ok" with 0 decisions, 0 action items and 5 dropped becomes
  // empty.
  if (*parsedStatus == HistoryStructuredStatus::ok && counts[0] == 0 && counts[1] == 0) {
    parsedStatus = HistoryStructuredStatus::empty;
  }
  const auto reason = reasonText ? parseStructuredReason(*reasonText) : std::nullopt;
  return HistoryStructured(*parsedStatus, reason, belowFloor, static_cast<int>(counts[0]),
                           static_cast<int>(counts[1]), static_cast<int>(counts[2]));
}

std::optional<HistorySummaryModel> summaryModelOf(const LedgerLine& line) {
  if (!line.summaryProvider || !line.summaryModel) return std::nullopt;
  return HistorySummaryModel::make(*line.summaryProvider, *line.summaryModel);
}

double clampMeasure(double value) {
  // Must come before the clamp, which would let NaN through. Infinity gives 0 rather than the cap,
  // while 1e9 gives 10,000,000 and -2 gives 0.
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0, static_cast<double>(kMaxCount));
}

std::int64_t clampCount(std::int64_t value) {
  return std::clamp<std::int64_t>(value, 0, kMaxCount);
}

bool decodeLedgerLine(std::string_view text, json::Parser& decoder, LedgerLine& line,
                      bool* namesScenario) {
  const auto root = decoder.parse(text);
  if (!root || !root->isObject()) return false;
  Node slots[kKeyCount];
  const std::uint64_t filed = root->fileMembers(kKeys, slots);
  // Set before the run keys are checked, as LedgerFold also takes tags from lines that are refused
  // below. It is left untouched when the text does not parse to an object, so the caller starts it
  // at false.
  if (namesScenario != nullptr) *namesScenario = has(filed, kScenario);

  // A missing member and one of the wrong type both give none.
  const auto number = [&](Key key) -> std::optional<double> {
    return has(filed, key) ? slots[key].numericValue() : std::nullopt;
  };
  const auto whole = [&](Key key) -> std::optional<std::int64_t> {
    return has(filed, key) ? integer(slots[key]) : std::nullopt;
  };
  const auto ts = number(kTs);
  const auto dur = number(kDurSec);
  const auto words = whole(kWords);
  const auto talkMe = number(kTalkSecMe);
  const auto talkOthers = number(kTalkSecOthers);
  const auto segments = whole(kSegments);
  // The two per-speaker word counts must be present as integers, though their values are not kept.
  if (!ts || !dur || !words || !whole(kWordsMe) || !whole(kWordsOthers) || !talkMe || !talkOthers ||
      !segments) {
    return false;
  }
  if (!has(filed, kHasSpeakers) || slots[kHasSpeakers].type() != Node::Type::boolean) {
    return false;
  }
  const auto status = has(filed, kStatus) ? slots[kStatus].stringValue() : std::nullopt;
  const auto summary = has(filed, kSummary) ? slots[kSummary].stringValue() : std::nullopt;
  if (!status || !summary) return false;
  if (!optionalString(filed, slots, kTarget, line.target) ||
      !optionalString(filed, slots, kAudio, line.audio) ||
      !optionalString(filed, slots, kMarker, line.marker) ||
      !optionalString(filed, slots, kSource, line.source) ||
      !optionalString(filed, slots, kEvent, line.event)) {
    return false;
  }
  // The comparisons that order stamps need a ts that is not NaN, and LedgerFold::rows casts it to
  // a 64-bit integer for the ids of rows without a marker. Zero is accepted, 1e12 is not.
  if (!std::isfinite(*ts) || *ts < 0 || *ts >= 1e12) return false;

  line.ts = *ts;
  line.durSec = *dur;
  line.words = *words;
  line.segments = *segments;
  line.talkSecMe = *talkMe;
  line.talkSecOthers = *talkOthers;
  line.hasSpeakers = slots[kHasSpeakers].boolean();
  line.status = *status;
  line.summary = *summary;
  // An empty marker counts as none; otherwise all runs carrying "" would fold into one row.
  if (line.marker && line.marker->empty()) line.marker.reset();
  // Optional: a value of another type leaves no pieces but keeps the line, and the fold then
  // ignores a split event without them.
  if (has(filed, kPieces)) line.pieces = integer(slots[kPieces]);
  line.archived = has(filed, kArchived) && slots[kArchived].type() == Node::Type::boolean &&
                  slots[kArchived].boolean();
  if (has(filed, kStructured)) line.structured = slots[kStructured];
  // Set together or not at all, and a wrong type here does not refuse the line.
  if (has(filed, kSummaryProvider) && has(filed, kSummaryModel)) {
    const auto provider = slots[kSummaryProvider].stringValue();
    const auto model = slots[kSummaryModel].stringValue();
    if (provider && model) {
      line.summaryProvider = provider;
      line.summaryModel = model;
    }
  }
  return true;
}

}  // namespace klovi::library::internal
