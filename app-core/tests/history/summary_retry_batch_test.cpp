// Retry all failed summaries: who takes part, the progress label and the
// failures remembered per row.
#include "klovi/app/history/summary_retry_batch.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

using library::HistorySource;
using library::HistorySummaryStatus;
using Kind = SummaryRetryFailure::Kind;

// The audio is optional so that tests can tell an absent path from an empty one; neither makes a
// recording retryable.
HistoryEntry row(std::string id, HistorySummaryStatus summary, std::optional<std::string> audio,
                 HistorySource source = HistorySource::recording) {
  library::RecordingRow r;
  r.id = std::move(id);
  r.summaryStatus = summary;
  r.audio = std::move(audio);
  r.source = source;
  return HistoryEntry(std::move(r));
}

std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id());
  return out;
}

TEST(SummaryRetryBatchTest, CandidatesAreTheFailedRecordingsWithAudioAndImportsNotBusy) {
  EXPECT_TRUE(SummaryRetryBatch::candidates({}, {}).empty());
  // Rows "a" and "c" qualify as plain recordings; the other recordings and the split row each miss
  // one condition. Imports need a failed summary but no audio, so "text-import" qualifies without
  // a path and "ok-import" does not.
  const std::vector<HistoryEntry> entries = {
      row("a", HistorySummaryStatus::failed, "/r/a.m4a"),
      row("ok", HistorySummaryStatus::ok, "/r/ok.m4a"),
      row("skipped", HistorySummaryStatus::skipped, "/r/s.m4a"),
      row("split", HistorySummaryStatus::failed, "/r/p.m4a", HistorySource::split),
      row("no-audio", HistorySummaryStatus::failed, std::nullopt),
      row("empty-audio", HistorySummaryStatus::failed, ""),
      row("busy", HistorySummaryStatus::failed, "/r/b.m4a"),
      row("import", HistorySummaryStatus::failed, "/r/i.m4a", HistorySource::importAudio),
      row("text-import", HistorySummaryStatus::failed, std::nullopt, HistorySource::importText),
      row("ok-import", HistorySummaryStatus::ok, std::nullopt, HistorySource::importText),
      row("c", HistorySummaryStatus::failed, "/r/c.m4a"),
  };
  // Busy rows are matched by id, and the result keeps the order of the entries.
  EXPECT_EQ(ids(SummaryRetryBatch::candidates(entries, {"busy"})),
            (std::vector<std::string>{"a", "import", "text-import", "c"}));
}

TEST(SummaryRetryBatchTest, TheLabelCountsTheRetryUnderWay) {
  struct Case {
    int completed, total;
    // The number shown is completed + 1, held to the total: 1 of 3 done shows 2, while 3 or 5 of 3
    // shows 3. A total below 1 leaves the counts out.
    const char* label;
  } cases[] = {
      {0, 0, "Retrying…"},        {0, 1, "Retrying 1 of 1…"}, {1, 3, "Retrying 2 of 3…"},
      {3, 3, "Retrying 3 of 3…"}, {5, 3, "Retrying 3 of 3…"}, {9, 1200, "Retrying 10 of 1200…"},
      {2, -1, "Retrying…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((SummaryRetryBatchProgress{c.completed, c.total}.label()), c.label);
  }
}

TEST(SummaryRetryBatchTest, TheFailureSetKeepsEachRowsLatestFailure) {
  SummaryRetryFailureSet set;
  EXPECT_TRUE(set.isEmpty());
  // Beginning a retry for a row with no failure must not create an entry, or the set would stop
  // being empty.
  set.begin("a");
  EXPECT_TRUE(set.isEmpty());

  const SummaryRetryFailure first{Kind::stillFailing, "the retry didn't complete: one"};
  const SummaryRetryFailure second{Kind::refused, "retry refused before it ran: two"};
  set.record("a", SummaryRetryOutcome::failed(first));
  set.record("a", SummaryRetryOutcome::failed(second));
  set.record("b", SummaryRetryOutcome::failed(SummaryRetryFailure::noteBusy));
  EXPECT_EQ(set["a"], second);
  EXPECT_EQ(set["b"], SummaryRetryFailure::noteBusy);
  EXPECT_EQ(set["c"], std::nullopt);

  // This set is filled in the opposite order and never held the first failure of "a", so equality
  // rests on the current failures, not on how they came about.
  SummaryRetryFailureSet same;
  same.record("b", SummaryRetryOutcome::failed(SummaryRetryFailure::noteBusy));
  same.record("a", SummaryRetryOutcome::failed(second));
  EXPECT_EQ(set, same);
  // The kind is the same as before and only the message differs, which is enough to make the sets
  // unequal.
  same.record("a", SummaryRetryOutcome::failed({Kind::refused, "retry refused before it ran: 3"}));
  EXPECT_NE(set, same);

  set.record("a", SummaryRetryOutcome::landed());
  EXPECT_EQ(set["a"], std::nullopt);
  // Starting a retry already clears the row's old failure, before any outcome is recorded. With
  // "a" cleared by landing, nothing is left.
  set.begin("b");
  EXPECT_TRUE(set.isEmpty());
}

}  // namespace
}  // namespace klovi::app
