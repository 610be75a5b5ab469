// One usage-ledger line as the recordings ledger reader takes it, and the
// decoding rules of its keys. Private to the library; the byte format is the
// engine's (engine/engine-core/FORMAT.md, "Usage-ledger line").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/json/node.h"
#include "klovi/json/parser.h"
#include "klovi/library/history_structured.h"
#include "klovi/library/history_vocabulary.h"

namespace klovi::library::internal {

// The texts are views into the decoder that read the line and the nodes
// are its nodes: valid until that decoder parses again. A fold copies out
// only what it keeps, so a line it drops costs no allocation.
struct LedgerLine {
  double ts = 0;
  double durSec = 0;
  std::int64_t words = 0;
  std::int64_t segments = 0;
  double talkSecMe = 0;
  double talkSecOthers = 0;
  bool hasSpeakers = false;
  std::string_view status;
  std::string_view summary;
  std::optional<std::string_view> target;
  std::optional<std::string_view> audio;
  std::optional<std::string_view> marker;  // present only when non-empty
  std::optional<std::string_view> source;
  std::optional<std::string_view> event;
  std::optional<std::int64_t> pieces;
  bool archived = false;  // JSON true only
  // The `structured` member (null when missing), read by structuredRecord:
  // a problem inside it never refuses the line.
  json::Node structured;
  // Both present as strings, else both none; checked by summaryModelOf.
  std::optional<std::string_view> summaryProvider;
  std::optional<std::string_view> summaryModel;
};

// Decodes the line by the key table into `out`, which must be fresh; true
// for a line with ts finite, at least 0 and below 1e12, false (with `out`
// holding a part of the line) for any other. `decoder` is reused across
// lines. When the line is a JSON object, `*namesScenario` (if given) tells
// whether it has a "scenario" member, which a scenario tag line must have.
bool decodeLedgerLine(std::string_view line, json::Parser& decoder, LedgerLine& out,
                      bool* namesScenario = nullptr);

// The line's `structured` record, or none when it is missing or any member
// has the wrong type. Requires: the decoder has not parsed since.
std::optional<HistoryStructured> structuredRecord(const LedgerLine& line);

// The line's summary model, when both keys name a valid one.
std::optional<HistorySummaryModel> summaryModelOf(const LedgerLine& line);

// Clamped to 0 ... 10,000,000; not finite gives 0.
double clampMeasure(double value);
std::int64_t clampCount(std::int64_t value);

}  // namespace klovi::library::internal
