// library::RecordingLedgerReader: the rows of the recordings library, folded
// from the usage ledger <state>/usage.jsonl: one RecordingRow per recording
// or import run, with the later lines that amend a run (a successful summary
// retry, a delivery result, a split, a scenario tag) folded onto it. It also
// derives the short list of run outcomes that usage measurement counts.
//
// It only reads: the ledger is written elsewhere (the engine's usage line,
// engine/engine-core/FORMAT.md). Malformed lines are skipped, never
// reported; a last piece without its line feed is a line still being
// written, or torn, and is left out.
//
// Threading: holds only its path; every call makes its own descriptor and
// fold, so calls may run on any thread at once, also while writers append.
// load and loadWhole decode on up to four helper threads of their own,
// joined before they return.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/history_vocabulary.h"
#include "klovi/library/recording_row.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

class RecordingLedgerReader {
 public:
  // The most bytes of the ledger read.
  static constexpr std::uint64_t kReadCap = 67'108'864;

  // Why loadWhole() could not read the ledger; `reason` is one of "open
  // failed, errno N", "not a regular file", "larger than 67108864 bytes",
  // "read failed" and "read N of M bytes".
  struct ReadError {
    std::string reason;
    // "the recordings ledger could not be read (<reason>)".
    std::string description() const;
    friend bool operator==(const ReadError&, const ReadError&) = default;
  };

  struct RunOutcome {
    double ts = 0;
    HistoryRunStatus runStatus = HistoryRunStatus::ok;
    HistorySource source = HistorySource::recording;
    friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
  };

  // `fs` must outlive the reader. The ledger is <stateDir>/usage.jsonl.
  RecordingLedgerReader(platform::FileSystem& fs, std::string stateDir);

  const std::string& path() const { return path_; }

  // The rows, newest first. Never fails: a missing, linked, irregular or
  // unreadable ledger, or a read error part-way, gives an empty list. Reads
  // at most kReadCap bytes; a line feed right after a carriage return does
  // not end a line.
  std::vector<RecordingRow> load() const;

  // The rows of the whole ledger, every line feed ending a line. A missing
  // ledger gives an empty list; every other failure is a ReadError (see
  // there), a symbolic link at the path included (ELOOP).
  [[nodiscard]] std::expected<std::vector<RecordingRow>, ReadError> loadWhole() const;

  // The fold of the loaders over lines held in memory, in file order.
  static std::vector<RecordingRow> fold(const std::vector<std::string>& lines);

  // The outcome of every run: marker-less runs in line order, then each
  // marker's current run (delivery results applied) in no set order.
  static std::vector<RunOutcome> runOutcomes(const std::vector<std::string>& lines);

 private:
  platform::FileSystem& fs_;
  std::string path_;
};

}  // namespace klovi::library
