// Folds the input as usage-ledger lines. No input may crash the fold, and
// every row must keep the rules a caller relies on: unique ids, the bounds
// of the counts, a summary model only with an ok summary, and no more run
// outcomes than lines.
#include <cmath>
#include <cstdlib>
#include <set>

#include "fuzz_lines.h"
#include "klovi/library/recording_ledger_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using klovi::library::HistorySummaryStatus;
  using klovi::library::RecordingLedgerReader;
  const auto lines = fuzzLines(data, size);
  const auto rows = RecordingLedgerReader::fold(lines);
  std::set<std::string> ids;
  for (const auto& row : rows) {
    if (!ids.insert(row.id).second) std::abort();
    if (row.words < 0 || row.words > 10'000'000 || row.segments < 0) std::abort();
    if (!(row.durationSec >= 0 && row.durationSec <= 10'000'000)) std::abort();
    if (row.summaryModel && row.summaryStatus != HistorySummaryStatus::ok) std::abort();
    if (row.split && (row.split->pieces < 1 || row.split->pieces > 10'000)) std::abort();
    if (!(row.ts >= 0 && row.ts < 1e12)) std::abort();
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i - 1].ts < rows[i].ts) std::abort();
  }
  if (RecordingLedgerReader::runOutcomes(lines).size() > lines.size()) std::abort();
  return 0;
}
