/*
 * Turns the rows of the recording ledger into history entries and gathers what a history screen
 * needs into one snapshot. Rows come from the library reader as plain data, are moved into entries
 * in the order received, and sit in the snapshot beside the delivery joins and the drain
 * ownership, read from the same state directory. A small function then decides whether a list
 * shows its rows, an empty state or a loading state.
 */
#include "klovi/app/history/history_entry.h"

#include <utility>

#include "klovi/library/recording_ledger_reader.h"

namespace klovi::app {
namespace {

// Takes the rows by value so that their strings can be moved, not copied, into the entries.
// Progress and kept audio are left at their defaults, so a row from the ledger starts as a plain
// entry.
std::vector<HistoryEntry> wrap(std::vector<library::RecordingRow> rows) {
  std::vector<HistoryEntry> entries;
  entries.reserve(rows.size());
  for (library::RecordingRow& row : rows) entries.emplace_back(std::move(row));
  return entries;
}

}  // namespace

// The parameters share their names with the members: inside the parentheses each name means the
// parameter, which is moved from here.
HistoryEntry::HistoryEntry(library::RecordingRow row, std::optional<HistoryProgress> progress,
                           std::optional<KeptQuickNoteAudio::Item> kept)
    : row(std::move(row)), progress(std::move(progress)), kept(std::move(kept)) {}

// Designated initializers must follow the order in which RecordingRow declares its fields, so
// reordering them there breaks this constructor.
HistoryEntry::HistoryEntry(std::string id, double ts, double durationSec, long long words,
                           long long segments, double talkSecMe, double talkSecOthers,
                           bool hasSpeakers, library::HistoryRunStatus runStatus,
                           library::HistorySummaryStatus summaryStatus,
                           std::optional<std::string> target, std::optional<std::string> audio,
                           library::HistorySource source,
                           std::optional<library::HistoryStructured> structured,
                           std::optional<library::HistorySplit> split,
                           std::optional<HistoryProgress> progress,
                           std::optional<KeptQuickNoteAudio::Item> kept)
    : row(library::RecordingRow{
          .id = std::move(id),
          .ts = ts,
          .durationSec = durationSec,
          .words = words,
          .segments = segments,
          .talkSecMe = talkSecMe,
          .talkSecOthers = talkSecOthers,
          .hasSpeakers = hasSpeakers,
          .runStatus = runStatus,
          .summaryStatus = summaryStatus,
          .target = std::move(target),
          .audio = std::move(audio),
          .source = source,
          .structured = std::move(structured),
          .split = std::move(split),
      }),
      progress(std::move(progress)),
      kept(std::move(kept)) {}

HistoryLedgerReader::HistoryLedgerReader(platform::FileSystem& fs, const AppEnvironment& env)
    : fs_(fs), stateDir_(env.stateDir) {}

std::vector<HistoryEntry> HistoryLedgerReader::load() const {
  return wrap(library::RecordingLedgerReader(fs_, stateDir_).load());
}

// Works on lines already in memory and touches neither the file system nor the state directory.
std::vector<HistoryEntry> HistoryLedgerReader::fold(const std::vector<std::string>& lines) {
  return wrap(library::RecordingLedgerReader::fold(lines));
}

library::ReceiptsFoldReader receiptsFoldReader(platform::FileSystem& fs,
                                               const AppEnvironment& env) {
  return library::ReceiptsFoldReader(fs, env.stateDir);
}

HistoryLedgerSnapshot HistoryLedgerSnapshot::read(platform::FileSystem& fs,
                                                  const AppEnvironment& env,
                                                  const std::function<double()>& now) {
  HistoryLedgerSnapshot snapshot;
  snapshot.entries = HistoryLedgerReader(fs, env).load();
  snapshot.deliveries = receiptsFoldReader(fs, env).loadJoins();
  snapshot.drainOwnership = NotesDrainOwnership::read(fs, env.stateDir);
  // The clock is read after the three reads, so foldedAt is the time they were finished, not
  // started. An empty `now` would throw here.
  snapshot.foldedAt = now();
  return snapshot;
}

// Rows win over the loaded flag: with one row and loaded false the answer is still rows. The flag
// matters just for an empty list, where it tells "nothing there" from "not read yet".
HistoryListContent historyListContent(const std::vector<HistoryEntry>& rows, bool loaded) {
  if (!rows.empty()) return HistoryListContent::rows;
  return loaded ? HistoryListContent::empty : HistoryListContent::loading;
}

}  // namespace klovi::app
