// app::HistoryEntry, HistoryLedgerReader, HistoryLedgerSnapshot and
// HistoryListContent: one row of the recordings history (the library row
// folded from the usage ledger, the progress of a run still in flight, the
// kept quick-note recording it stands for), the read that turns the ledger
// into rows, everything the history needs from disk at one moment, and the
// three states a history list shows.
//
// Threading: plain values; the reads block on files and belong off the main
// thread. Nothing takes a lock: the journals are append-only and a snapshot
// is not one atomic view of the three files (the next one catches up).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/delivery/notes_drain_ownership.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/history/history_progress.h"
#include "klovi/app/history/kept_quick_note_item.h"
#include "klovi/library/delivery_join.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/recording_row.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct HistoryEntry {
  explicit HistoryEntry(library::RecordingRow row,
                        std::optional<HistoryProgress> progress = std::nullopt,
                        std::optional<KeptQuickNoteAudio::Item> kept = std::nullopt);

  // The row built from its fields, with no summary amendment time, no
  // summary model and no scenario.
  HistoryEntry(std::string id, double ts, double durationSec, long long words, long long segments,
               double talkSecMe, double talkSecOthers, bool hasSpeakers,
               library::HistoryRunStatus runStatus, library::HistorySummaryStatus summaryStatus,
               std::optional<std::string> target, std::optional<std::string> audio,
               library::HistorySource source, std::optional<library::HistoryStructured> structured,
               std::optional<library::HistorySplit> split,
               std::optional<HistoryProgress> progress = std::nullopt,
               std::optional<KeptQuickNoteAudio::Item> kept = std::nullopt);

  library::RecordingRow row;
  std::optional<HistoryProgress> progress;  // present exactly while in flight
  std::optional<KeptQuickNoteAudio::Item> kept;

  // Entries are keyed by their row's id.
  const std::string& id() const { return row.id; }
  bool isInFlight() const { return progress.has_value(); }

  // The row's fields as they stand (summaryAmendedAt is read through `row`).
  double ts() const { return row.ts; }
  double durationSec() const { return row.durationSec; }
  long long words() const { return row.words; }
  long long segments() const { return row.segments; }
  double talkSecMe() const { return row.talkSecMe; }
  double talkSecOthers() const { return row.talkSecOthers; }
  bool hasSpeakers() const { return row.hasSpeakers; }
  library::HistoryRunStatus runStatus() const { return row.runStatus; }
  library::HistorySummaryStatus summaryStatus() const { return row.summaryStatus; }
  const std::optional<std::string>& target() const { return row.target; }
  const std::optional<std::string>& audio() const { return row.audio; }
  library::HistorySource source() const { return row.source; }
  const std::optional<library::HistoryStructured>& structured() const { return row.structured; }
  const std::optional<library::HistorySplit>& split() const { return row.split; }
  const std::optional<library::HistorySummaryModel>& summaryModel() const {
    return row.summaryModel;
  }
  const std::optional<std::string>& scenario() const { return row.scenario; }

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

class HistoryLedgerReader {
 public:
  // `fs` must outlive the reader; only env.stateDir is used.
  HistoryLedgerReader(platform::FileSystem& fs, const AppEnvironment& env);

  // The rows of <stateDir>/usage.jsonl, newest first, each without progress
  // or kept recording. Never fails: an unreadable ledger gives none.
  std::vector<HistoryEntry> load() const;

  // The same over ledger lines held in memory.
  static std::vector<HistoryEntry> fold(const std::vector<std::string>& lines);

 private:
  platform::FileSystem& fs_;
  std::string stateDir_;
};

// The receipt-journal reader of the environment's state folder.
library::ReceiptsFoldReader receiptsFoldReader(platform::FileSystem& fs, const AppEnvironment& env);

struct HistoryLedgerSnapshot {
  std::vector<HistoryEntry> entries;  // newest first
  library::ReceiptsFoldReader::Joins deliveries;
  NotesDrainOwnership drainOwnership;
  double foldedAt = 0;  // seconds since 1970-01-01 UTC, after the reads

  // Reads the ledger, then the receipts, then the drain's cadence file of
  // env.stateDir, and takes `now()` last. Never fails.
  static HistoryLedgerSnapshot read(platform::FileSystem& fs, const AppEnvironment& env,
                                    const std::function<double()>& now);

  friend bool operator==(const HistoryLedgerSnapshot&, const HistoryLedgerSnapshot&) = default;
};

enum class HistoryListContent { loading, empty, rows };

// Rows whenever there are any; else empty once the first reads arrived,
// else loading.
HistoryListContent historyListContent(const std::vector<HistoryEntry>& rows, bool loaded);

// How long a list that is loading waits before it shows an indicator, so a
// quick first read never flashes one.
inline constexpr std::chrono::milliseconds kHistoryLoadingIndicatorDelay{500};

}  // namespace klovi::app
