// app::RunOutcome, RunOutcomeReader and RunOutcomeWatermark: how finished
// pipeline runs (meeting recordings and imports) ended, read from the run
// files <state>/runs/<marker>.json that the pipeline scripts and the import
// queue leave, and the memory of which of those outcomes the user has
// already seen. FORMAT.md beside this module describes the run file and the
// stored watermark.
//
// The reader never creates, changes or removes a run file and reports no
// error: whatever cannot be read is simply not an outcome. The watermark is
// a plain value; whoever keeps it stores it.
//
// Threading: the reader is stateless and the types are plain values; use
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/file_system.h"

namespace klovi::app {

struct RunOutcome {
  enum class Kind {
    success,     // "success": the run ended with status "ok"
    failure,     // "failure": any other status
    delivering,  // "delivering": the note was made, its delivery still queued
  };

  std::string marker;
  Kind kind = Kind::failure;
  std::int64_t finishedAt = 0;  // whole seconds since 1970
  // A failure because the run was stopped (its "reason" begins
  // kStoppedReason) rather than because it could not finish.
  bool stopped = false;

  static constexpr std::string_view kStoppedReason = "stopped by ";

  // "ok" gives success, "queued" delivering, every other text failure
  // (exact, case-sensitive).
  static Kind kindForStatus(std::string_view status);

  friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

// "success", "failure", "delivering".
std::string_view rawValue(RunOutcome::Kind kind);
std::optional<RunOutcome::Kind> parseRunOutcomeKind(std::string_view text);

class RunOutcomeReader {
 public:
  RunOutcomeReader() = delete;

  static constexpr std::size_t kListingLimit = 512;
  static constexpr std::size_t kReadCap = 65536;

  // stateDir + "/runs".
  static std::string directory(const std::string& stateDir);

  // Whether `marker` names a pipeline run whose file this reader takes:
  // TRANSCRIPT_PENDING_[JOINED_]<digits>_<digits> or IMPORT_<digits>_<digits>,
  // whole.
  static bool isRunMarker(std::string_view marker);

  // The outcomes of the first kListingLimit entries of the runs folder, in
  // the file system's order: entries named <marker>.json for a run marker
  // whose file outcome() accepts. A missing or unreadable folder gives none.
  static std::vector<RunOutcome> read(platform::FileSystem& fs, const std::string& stateDir);

  // The outcome the run file at `path` records for `marker` (stopped when it
  // is a failure whose string "reason" begins kStoppedReason); none when the
  // file is a symbolic link, not regular, above kReadCap bytes, unreadable,
  // not a JSON object, lacks a string "status" or a valid "finished_at", or
  // carries a "marker" other than `marker`.
  static std::optional<RunOutcome> outcome(platform::FileSystem& fs, const std::string& path,
                                           const std::string& marker);
};

struct RunOutcomeWatermark {
  struct Seen {
    RunOutcome::Kind kind = RunOutcome::Kind::failure;
    std::int64_t finishedAt = 0;

    friend bool operator==(const Seen&, const Seen&) = default;
  };

  // The most entries `seen` keeps.
  static constexpr std::size_t kCap = 64;

  // Every outcome that finished at or before this moment (seconds since
  // 1970) counts as seen, unless `seen` says otherwise.
  std::int64_t baseline = 0;
  std::map<std::string, Seen> seen;

  // Baseline `nowSeconds` rounded down, nothing seen.
  static RunOutcomeWatermark fresh(double nowSeconds);

  // Whether `outcome` is new to the user. A delivering outcome never is.
  bool isUnseen(const RunOutcome& outcome) const;

  // A copy with every unseen outcome of `outcomes` marked seen, then cut
  // to kCap entries: the earliest-finished entries (ties by marker,
  // ascending) are dropped and the baseline raised to cover them.
  RunOutcomeWatermark acknowledging(const std::vector<RunOutcome>& outcomes) const;

  // The stored form: one compact JSON object {"baseline":..,"seen":{..}}.
  std::string encode() const;
  // The stored form read back; none when any member is missing, of the
  // wrong type, or a kind text is not one of the three.
  static std::optional<RunOutcomeWatermark> decode(std::string_view bytes);

  friend bool operator==(const RunOutcomeWatermark&, const RunOutcomeWatermark&) = default;
};

}  // namespace klovi::app
