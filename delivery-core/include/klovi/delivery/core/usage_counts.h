// UsageCounts: the usage statistics the application shows, folded from two
// append-only ledgers: the usage ledger "usage.jsonl" in the state folder
// (one JSON object per run or ledger event) and the quick-note index
// "quicknotes-index.jsonl" in the quick-note folder (one object per
// quick-note event).
//
// A pure read: it never writes, locks or repairs either file, and every
// computation starts from zero. Reads are bounded (the last 64 MiB of the
// usage ledger, the last 16 MiB of the index), a torn last line (no final
// line feed) is left out, and lines that do not decode are skipped without a
// report. Recordings tagged with a scenario (scenario_tags.h) anywhere in
// the ledger's tail are left out of every count.
//
// Threading: a plain value; compute() holds no state and may run on any
// thread, also while other processes append to the ledgers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/json.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

inline constexpr std::array<std::string_view, 4> usageCountsErrorClassVocabulary = {
    "auth", "rate_limit", "connection", "other"};
inline constexpr std::array<std::string_view, 4> usageCountsQuickNoteModeVocabulary = {
    "app", "note", "daily", "weekly"};

struct UsageCounts {
  static constexpr std::string_view usageLedgerName = "usage.jsonl";
  static constexpr std::string_view quickNotesIndexName = "quicknotes-index.jsonl";
  static constexpr size_t usageLedgerCap = 67108864;      // 64 MiB
  static constexpr size_t quickNotesIndexCap = 16777216;  // 16 MiB

  struct Meetings {
    int64_t count = 0;  // always ok + failed + queued
    int64_t ok = 0;
    int64_t failed = 0;
    int64_t queued = 0;
    double totalDurSec = 0;
    int64_t totalWords = 0;
    friend bool operator==(const Meetings&, const Meetings&) = default;
  };
  struct QuickNotes {
    int64_t count = 0;                      // captures
    std::map<std::string, int64_t> byMode;  // keys from the mode vocabulary only
    int64_t promoted = 0;
    int64_t deleted = 0;
    friend bool operator==(const QuickNotes&, const QuickNotes&) = default;
  };
  struct Structured {
    int64_t ok = 0;
    int64_t empty = 0;
    int64_t failed = 0;
    int64_t skipped = 0;
    friend bool operator==(const Structured&, const Structured&) = default;
  };
  struct SummaryOutcomes {
    int64_t ok = 0;
    int64_t failed = 0;
    int64_t skipped = 0;
    std::map<std::string, int64_t> errorClass;  // keys from the error-class vocabulary only
    friend bool operator==(const SummaryOutcomes&, const SummaryOutcomes&) = default;
  };

  Meetings meetings;
  QuickNotes quickNotes;
  int64_t imports = 0;
  int64_t retries = 0;
  Structured structured;
  SummaryOutcomes summaryOutcomes;

  // Folds `stateDir`/usage.jsonl, then `quicknotesRootDir`/
  // quicknotes-index.jsonl. Never fails: a missing, unreadable or
  // non-regular file (a symbolic link included) contributes nothing.
  // Blocks on the reads.
  static UsageCounts compute(platform::FileSystem& fs, std::string_view stateDir,
                             std::string_view quicknotesRootDir);

  // $XDG_DATA_HOME/klovi/quicknotes when `environment` sets XDG_DATA_HOME to
  // an absolute path; otherwise `home` + "/.local/share/klovi/quicknotes",
  // with `home` absent or empty the user's home folder from `environment`.
  // Nothing when no home folder is known.
  static std::optional<std::string> defaultQuickNotesRootDir(std::optional<std::string_view> home,
                                                             platform::Environment& environment);

  // The complete lines among the last `cap` bytes of the regular file at
  // `path`, in file order, empty lines dropped. Opens without following a
  // symbolic link; a failed open, status query or read, or a non-regular
  // file gives no lines. A fragment after the last line feed (a line still
  // being written) is left out, and so is the cut first line when the file
  // is larger than `cap`. Invalid UTF-8 reads as U+FFFD.
  static std::vector<std::string> readLines(platform::FileSystem& fs, const std::string& path,
                                            size_t cap);

  // The JSON form: "meetings", "quick_notes", "imports", "retries",
  // "structured" and "summary_outcomes", every counter written (zeros too),
  // empty maps as empty objects, "total_dur_sec" as a number.
  JSONValue toJSONValue() const;

  friend bool operator==(const UsageCounts&, const UsageCounts&) = default;
};

}  // namespace klovi::delivery
