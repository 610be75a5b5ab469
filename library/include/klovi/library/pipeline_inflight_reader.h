// library::PipelineInflightReader: the runs still in flight, read from the
// status files under <state>/inflight that the pipeline (meeting
// recordings) and the import queue (imports) keep while they work, and the
// pruning of stale status files that never removes one a writer replaced in
// the meantime. FORMAT.md beside this module describes the files.
//
// Threading: stateless; call from any thread, concurrently with each other
// and with writers in other processes. No lock is taken: writers replace a
// status file whole (a new dot-named file renamed over it), so every
// rewrite has a new inode, and pruning checks device and inode twice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/history_vocabulary.h"
#include "klovi/library/speech_model_wait.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::library {

// One run still in flight, identified by its marker.
struct PipelineInflightRun {
  std::string marker = {};  // the status file's name without ".status"
  std::int32_t pid = 0;
  std::string phase = {};                           // the writer's phase word, never empty
  std::optional<int> percent = std::nullopt;        // 0-100
  std::optional<std::string> stage = std::nullopt;  // "transcribing" or "summarizing"
  double startedAt = 0;   // started_at, else the marker's time (seconds since 1970)
  double recordedAt = 0;  // the marker's time
  std::optional<std::string> audio = std::nullopt;  // absolute paths only
  std::optional<std::string> target = std::nullopt;
  HistorySource source = HistorySource::recording;
  std::optional<std::string> input = std::nullopt;  // imports only
  // While its engine waits for the speech model after a failed fetch.
  std::optional<SpeechModelWait> modelWait = std::nullopt;

  const std::string& id() const { return marker; }
  // PipelinePhase::label of the phase, percent and stage.
  std::string label() const;

  friend bool operator==(const PipelineInflightRun&, const PipelineInflightRun&) = default;
};

class PipelineInflightReader {
 public:
  PipelineInflightReader() = delete;

  using IsAlive = std::function<bool(std::int32_t pid)>;

  static constexpr std::string_view kDirectoryName = "inflight";
  // The largest distance, in seconds, between a run's start and now at which
  // it still counts as in flight, either way.
  static constexpr double kCeiling = 43200;
  static constexpr std::size_t kReadCap = 16384;
  static constexpr std::size_t kListingLimit = 256;

  // Two paths name the same file when both fields are equal.
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };

  struct StatusFile {
    std::map<std::string, std::string> fields;  // a repeated key keeps its first value
    FileIdentity identity;
  };

  // How one status file reads: a live run; stale (its process is gone or
  // its start is more than kCeiling from now: the file may be removed); or
  // unreadable (not a valid status file: skipped, never removed).
  struct Parsed {
    enum class Kind { live, stale, unreadable };
    Kind kind = Kind::unreadable;
    std::optional<PipelineInflightRun> run = std::nullopt;  // for live only

    friend bool operator==(const Parsed&, const Parsed&) = default;
  };

  // The signal-0 probe of platform::processAlive.
  static bool processAlive(std::int32_t pid);

  // <stateDir>/inflight.
  static std::string directory(const std::string& stateDir);

  // The live runs of the first kListingLimit entries of the folder (in the
  // file system's order; names not starting with "." and ending in
  // ".status"), newest recordedAt first, equal times by marker in
  // descending byte order. `now` is seconds since 1970. With `prune`, each
  // stale file is removed unless a writer replaced it since it was read;
  // `random` names the temporary file of a prune. Missing folder: empty.
  // Never fails; prune failures leave the file for the next read.
  static std::vector<PipelineInflightRun> read(platform::FileSystem& fs, platform::Random& random,
                                               const std::string& stateDir, double now,
                                               const IsAlive& isAlive, bool prune);
  // The same without pruning: it only reads.
  static std::vector<PipelineInflightRun> read(platform::FileSystem& fs,
                                               const std::string& stateDir, double now,
                                               const IsAlive& isAlive);

  // The fields and identity of the status file at `path` (regular, at most
  // kReadCap bytes, opened without blocking or following a final link), or
  // none.
  static std::optional<StatusFile> keyValuesAndIdentity(platform::FileSystem& fs,
                                                        const std::string& path);

  // Whether `path` (a final link followed) names the file with `identity`
  // now.
  static bool stillNames(platform::FileSystem& fs, const std::string& path,
                         const FileIdentity& identity);

  // TRANSCRIPT_PENDING_<digits>_<digits> or IMPORT_<digits>_<digits>, whole.
  static bool isValidMarker(std::string_view marker);
  static bool isImportMarker(std::string_view marker);
  // The next-to-last "_" group of a valid marker as seconds since 1970: 1 to
  // 12 ASCII digits; none otherwise.
  static std::optional<double> markerTimestamp(std::string_view marker);

  // How the fields of the status file of `marker` read at `now`.
  static Parsed parse(const std::map<std::string, std::string>& fields, const std::string& marker,
                      double now, const IsAlive& isAlive);

 private:
  // Prunes stale files with `pruneWith` naming the temporary files; reads
  // only when it is null.
  static std::vector<PipelineInflightRun> readRuns(platform::FileSystem& fs,
                                                   platform::Random* pruneWith,
                                                   const std::string& stateDir, double now,
                                                   const IsAlive& isAlive);
};

}  // namespace klovi::library
