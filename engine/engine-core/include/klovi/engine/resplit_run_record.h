// ResplitRunRecord: what a `resplit apply` run has done so far, kept in the
// state folder so that a run stopped part-way (killed, power lost) can be
// run again with the same manifest and finish without making any piece,
// ledger line or archive twice. It holds the run's identity (so the pieces
// keep their marker ids), each piece's planned write or outcome with its
// ledger line, the archive step and the split line. The record goes once
// the run has finished. Byte form: engine/engine-core/FORMAT.md, "Resplit
// run record".
//
// One run per manifest at a time; not thread-safe. Every save is atomic.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

class ResplitRunRecord {
 public:
  // One bucket's progress.
  struct Piece {
    // A new or marker note about to be written: its path and a digest of
    // its whole content, with the summary facts its ledger line needs.
    std::optional<std::string> plannedPath;
    std::optional<std::string> plannedDigest;
    std::string summaryWord;
    std::optional<std::string> fallbackFrom;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    // Once the piece is complete: how it ended and its ledger line.
    std::optional<std::string> landing;  // "written", "landed" or "queued"
    std::optional<std::string> path;     // written, or landed with a path
    std::string artifactId;              // landed or queued
    std::optional<std::string> line;
  };

  // The record of the manifest at `manifestPath` whose bytes are
  // `manifestBytes`, in "resplit-runs" of the state folder: the one left by
  // an earlier run that did not finish, else a new one with `runStart` and
  // `pid`. A record that cannot be read as one counts as none.
  static ResplitRunRecord open(platform::FileSystem& fs, platform::Environment& env,
                               std::string_view manifestPath, std::string_view manifestBytes,
                               std::int64_t runStart, std::int32_t pid);

  bool resumed() const { return resumed_; }
  std::int64_t runStart() const { return runStart_; }
  std::int32_t pid() const { return pid_; }

  std::map<std::int64_t, Piece> pieces;
  bool archiving = false;                 // the archive step has begun
  std::optional<std::string> archivedTo;  // its result
  std::optional<std::string> splitLine;

  // Writes the record atomically (its folder made owner-only when
  // missing). Errors: the folder or the file cannot be written.
  [[nodiscard]] std::expected<void, platform::Error> save(platform::FileSystem& fs) const;
  // Removes the record; a record that will not go is left for the next run
  // of the same manifest, which then finds everything done.
  void finish(platform::FileSystem& fs) const;

  // The digest the record keeps of a note's content (16 hexadecimal digits).
  static std::string digest(std::string_view content);

  // Whether the usage ledger already holds `line` as a whole line.
  static bool ledgerHolds(platform::FileSystem& fs, platform::Environment& env,
                          std::string_view line);

 private:
  std::string path_;
  bool resumed_ = false;
  std::int64_t runStart_ = 0;
  std::int32_t pid_ = 0;
};

}  // namespace klovi::engine
