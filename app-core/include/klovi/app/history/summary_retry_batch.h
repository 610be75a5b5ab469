// app::SummaryRetryBatch, SummaryRetryBatchProgress and
// SummaryRetryFailureSet: the pieces of "retry all failed summaries": which
// rows take part, the progress label while the retries run one after
// another, and the failure of each row's latest retry, kept until the row
// is retried again.
//
// Threading: plain values and pure functions; the screen model owns and
// changes them on the main thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/summary_retry.h"

namespace klovi::app {

struct SummaryRetryBatch {
  SummaryRetryBatch() = delete;
  // In order, the entries whose summary failed, that are not split pieces,
  // that are imports or name an audio file, and whose id is not in
  // `excluding` (the rows busy with another activity).
  static std::vector<HistoryEntry> candidates(const std::vector<HistoryEntry>& entries,
                                              const std::set<std::string>& excluding);
};

struct SummaryRetryBatchProgress {
  int completed = 0;
  int total = 0;

  // "Retrying…" before a total is known; else "Retrying N of T…" with N the
  // retry under way (completed + 1, at most the total).
  std::string label() const;

  friend bool operator==(const SummaryRetryBatchProgress&,
                         const SummaryRetryBatchProgress&) = default;
};

struct SummaryRetryFailureSet {
  std::map<std::string, SummaryRetryFailure> failures;

  // Forgets the row's previous failure.
  void begin(const std::string& entryId);
  // Keeps the failure of a failed retry; a landed one clears the row.
  void record(const std::string& entryId, const SummaryRetryOutcome& outcome);
  std::optional<SummaryRetryFailure> operator[](const std::string& entryId) const;
  bool isEmpty() const { return failures.empty(); }

  friend bool operator==(const SummaryRetryFailureSet&, const SummaryRetryFailureSet&) = default;
};

}  // namespace klovi::app
