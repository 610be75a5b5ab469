/*
 * Selects the history entries that a bulk retry should take, words its progress and remembers the
 * latest failure of each entry by id. An entry's failure is erased when an attempt begins, and the
 * outcome recorded afterwards either stores a new one or leaves none.
 */
#include "klovi/app/history/summary_retry_batch.h"

#include <algorithm>

namespace klovi::app {

std::vector<HistoryEntry> SummaryRetryBatch::candidates(const std::vector<HistoryEntry>& entries,
                                                        const std::set<std::string>& excluding) {
  std::vector<HistoryEntry> kept;
  for (const HistoryEntry& entry : entries) {
    const library::RecordingRow& row = entry.row;
    if (row.summaryStatus != library::HistorySummaryStatus::failed) continue;
    if (row.source == library::HistorySource::split) continue;
    // An import's sidecar lives in the state folder, so a text import
    // without audio is retried too.
    const bool imported = row.source == library::HistorySource::importText ||
                          row.source == library::HistorySource::importAudio;
    if (!imported && (!row.audio || row.audio->empty())) continue;
    if (excluding.contains(row.id)) continue;
    kept.push_back(entry);
  }
  return kept;
}

std::string SummaryRetryBatchProgress::label() const {
  if (total < 1) return "Retrying…";
  // Counts the item in progress, so 0 completed of 3 reads "1 of 3"; the cap keeps 3 completed at
  // "3 of 3" rather than "4 of 3".
  const int current = std::min(completed + 1, total);
  return "Retrying " + std::to_string(current) + " of " + std::to_string(total) + "…";
}

void SummaryRetryFailureSet::begin(const std::string& entryId) { failures.erase(entryId); }

void SummaryRetryFailureSet::record(const std::string& entryId,
                                    const SummaryRetryOutcome& outcome) {
  if (outcome.failure) {
    // Replaces an earlier failure; a plain insert would keep the old one.
    failures.insert_or_assign(entryId, *outcome.failure);
  } else {
    failures.erase(entryId);
  }
}

std::optional<SummaryRetryFailure> SummaryRetryFailureSet::operator[](
    const std::string& entryId) const {
  auto found = failures.find(entryId);
  if (found == failures.end()) return std::nullopt;
  return found->second;
}

}  // namespace klovi::app
