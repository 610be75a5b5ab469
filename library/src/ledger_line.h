// One usage-ledger line as the recordings ledger reader takes it, and the
// decoding rules of its keys. Private to the library; the byte format is the
// engine's (engine/engine-core/FORMAT.md, "Usage-ledger line").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/json/parser.h"
#include "klovi/library/history_structured.h"
#include "klovi/library/history_vocabulary.h"

namespace klovi::library::internal {

struct LedgerLine {
  double ts = 0;
  double durSec = 0;
  std::int64_t words = 0;
  std::int64_t segments = 0;
  double talkSecMe = 0;
  double talkSecOthers = 0;
  bool hasSpeakers = false;
  std::string status;
  std::string summary;
  std::optional<std::string> target;
  std::optional<std::string> audio;
  std::optional<std::string> marker;  // present only when non-empty
  std::optional<std::string> source;
  std::optional<std::string> event;
  std::optional<std::int64_t> pieces;
  bool archived = false;  // JSON true only
  std::optional<HistoryStructured> structured;
  std::optional<HistorySummaryModel> summaryModel;
};

// Decodes the line by the key table into `out`, which must be fresh; true
// for a line with ts finite, at least 0 and below 1e12, false (with `out`
// holding a part of the line) for any other. `decoder` is reused across
// lines.
bool decodeLedgerLine(std::string_view line, json::Parser& decoder, LedgerLine& out);

// Clamped to 0 ... 10,000,000; not finite gives 0.
double clampMeasure(double value);
std::int64_t clampCount(std::int64_t value);

}  // namespace klovi::library::internal
