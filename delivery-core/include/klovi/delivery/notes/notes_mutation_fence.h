// NotesMutationFence: the crash-safe record of Apple Notes writes whose
// outcome is not known yet. Before the connector sends an Apple Event that
// creates a note or replaces a body, it opens a record (target, delivery
// chain, marker, digest of what it writes, when); it closes the record once
// it has verified the outcome. A later attempt of the same chain that finds
// its record looks before it writes; another chain's unsettled record keeps
// everyone else off that target. So a time-out or a crash after Notes got
// the event never leads to a second note or a second block.
//
// The records live in one file (DeliveryEnvironment::
// notesPendingMutationsPath), a JSON array replaced whole on every change:
// see FORMAT.md. The file is written to a temporary file that is flushed,
// renamed over it, and its folder flushed, so a crash leaves the old list or
// the new one, never a torn one, and a record once opened survives.
//
// A file that cannot be read, or does not hold an array of complete
// records, fails every operation that loads it (class io, retryable, a
// message naming the file) and is never overwritten: no write reaches Notes
// until the user has looked.
//
// Threading: no lock of its own; the delivery router runs every connector
// call under the delivery lock. Every call but standing() and expired()
// blocks on the file system.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/destination_connector.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

struct NotesPendingMutation {
  std::string target;      // "note:<id>" or "folder:<id>"
  std::string artifactId;  // with profileId: the delivery chain
  std::string profileId;
  std::string sentinel;     // the marker link target
  std::string blockDigest;  // settled digest of the block written
  int64_t openedAt = 0;     // whole seconds since 1970
  int64_t observations = 0;

  bool belongsTo(std::string_view artifact, std::string_view profile) const {
    return artifactId == artifact && profileId == profile;
  }
  friend bool operator==(const NotesPendingMutation&, const NotesPendingMutation&) = default;
};

class NotesMutationFence {
 public:
  static constexpr int64_t settleHorizonSeconds = 900;
  static constexpr int64_t tombstoneRetentionSeconds = 2'592'000;

  // Where a target stands for one chain.
  struct Standing {
    std::optional<NotesPendingMutation> mine;
    std::optional<NotesPendingMutation> liveForeign;
    bool mineIsExpired = false;
  };

  // Reads nothing yet. `fs` must outlive the fence.
  NotesMutationFence(platform::FileSystem& fs, std::string path)
      : fs_(&fs), path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The records; a missing or empty file has none. Error: the unreadable
  // error ("cannot be read" / "is not valid JSON").
  [[nodiscard]] std::expected<std::vector<NotesPendingMutation>, DeliveryError> load() const;
  // Replaces any record of the same target and chain with `mutation`, and
  // forgets records 30 days or more away from its time. Error: a load or
  // write error; the file is then unchanged.
  [[nodiscard]] std::expected<void, DeliveryError> open(const NotesPendingMutation& mutation);
  // Removes the chain's records on the target (writes even when none).
  [[nodiscard]] std::expected<void, DeliveryError> close(std::string_view target,
                                                         std::string_view artifactId,
                                                         std::string_view profileId);
  // Counts one more observation on the chain's records on the target,
  // saturating at the largest integer.
  [[nodiscard]] std::expected<void, DeliveryError> noteObservation(std::string_view target,
                                                                   std::string_view artifactId,
                                                                   std::string_view profileId);
  // Removes settled records of chains `hasLanded` says landed; writes only
  // when one was removed.
  [[nodiscard]] std::expected<void, DeliveryError> dropLanded(int64_t now,
                                                              const HasLanded& hasLanded);

  static Standing standing(const std::vector<NotesPendingMutation>& records,
                           std::string_view target, std::string_view artifactId,
                           std::string_view profileId, int64_t now);
  // At or past the settle horizon, in either direction of time.
  static bool expired(const NotesPendingMutation& record, int64_t now);
  static std::string noteTarget(std::string_view noteId) { return "note:" + std::string(noteId); }
  static std::string folderTarget(std::string_view folderId) {
    return "folder:" + std::string(folderId);
  }

  // The file's bytes for `records`, as written.
  static std::string encode(std::vector<NotesPendingMutation> records);

 private:
  [[nodiscard]] std::expected<void, DeliveryError> write(
      const std::vector<NotesPendingMutation>& records);
  DeliveryError unreadable(std::string_view reason) const;

  platform::FileSystem* fs_;
  std::string path_;
};

}  // namespace klovi::delivery
