// ArtifactStore: every finished note (NoteArtifact) as one file of its own,
// <directory>/<id>.json, holding one canonical line and a line feed
// (FORMAT.md). An artifact is written once and never rewritten: saving an id
// that exists succeeds only when the stored record is the same. A save
// writes a temporary file in the folder, flushes it, and gives it its final
// name by a hard link that never replaces, so several processes may save the
// same artifact at once without a lock and no partial file ever appears
// under a final name.
//
// Artifact ids: 1 to 128 characters from [A-Za-z0-9._-], not "." or "..".
//
// Threading: a plain value holding no state; any thread, any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/schema_error.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

// What a save or load can fail with: an invalid id or a record that does not
// decode (SchemaError), a record that cannot be encoded (EncodeError), or a
// file-system failure (DeliveryError).
using ArtifactStoreError = std::variant<SchemaError, EncodeError, DeliveryError>;

// The error's text for people.
std::string describe(const ArtifactStoreError& error);

class ArtifactStore {
 public:
  // The largest artifact file, line feed included: 67,108,864 bytes.
  static constexpr size_t maxArtifactBytes = 67108864;
  static constexpr size_t maxIdLength = 128;

  // Keeps the folder path; touches nothing. `fs` must outlive the store.
  explicit ArtifactStore(std::string directory, platform::FileSystem& fs)
      : directory_(std::move(directory)), fs_(&fs) {}

  const std::string& directory() const { return directory_; }

  // Applies the id rule. Error: SchemaError::malformed, entity
  // "artifact_id", detail "empty", "longer than 128 characters", "reserved
  // name" or "contains characters outside [A-Za-z0-9._-]" (first that fails).
  [[nodiscard]] static std::expected<void, SchemaError> validate(std::string_view id);

  // <directory>/<id>.json after validating the id.
  [[nodiscard]] std::expected<std::string, SchemaError> path(std::string_view id) const;

  // Stores `artifact` under its artifactId, once. Succeeds without writing
  // when the stored file holds the same record (same bytes, or the same
  // record in another key order or spacing). Creates the folder when
  // missing. Errors (nothing is left behind by a failed save):
  //   - invalid id: SchemaError (before touching the disk);
  //   - not encodable: EncodeError;
  //   - the folder cannot be created: "artifacts: cannot create <directory>
  //     (errno N)", class permission for EACCES/EPERM, else io;
  //   - encoded line over maxArtifactBytes: io, not retryable, "artifact
  //     <id> is larger than the 67108864-byte limit";
  //   - a different or undecodable record already stored: conflict, not
  //     retryable, "artifact <id> already exists with different content";
  //   - another writer's file vanished after winning the race: conflict,
  //     retryable, "artifact <id> vanished mid-save";
  //   - reading the existing file fails: as load();
  //   - temp file, write, flush or link fails: "artifacts: cannot create a
  //     temp file in <directory> (errno N)", "artifacts: <temp>: write failed
  //     (errno N)", "artifacts: cannot flush <temp> (errno N)", "artifacts:
  //     cannot commit <path> (errno N)".
  [[nodiscard]] std::expected<void, ArtifactStoreError> save(const NoteArtifact& artifact) const;

  // Reads and decodes one artifact. Errors:
  //   - invalid id, or bytes that do not decode: SchemaError;
  //   - a record whose artifact_id is not `id`: SchemaError::malformed,
  //     entity "NoteArtifact", detail "artifact <id> holds <its id>";
  //   - no file: notFound, "no artifact <id>";
  //   - the open fails (a symbolic link is refused, never followed):
  //     "artifacts: cannot read <path> (errno N)", permission for
  //     EACCES/EPERM, else io;
  //   - not a regular file: io, "artifacts: <path> is not a regular file";
  //   - over maxArtifactBytes: io, not retryable, "artifacts: <path> is
  //     larger than the 67108864-byte limit";
  //   - the read fails: io, "artifacts: cannot read <path>".
  [[nodiscard]] std::expected<NoteArtifact, ArtifactStoreError> load(std::string_view id) const;

  // Whether anything exists at the artifact's path, symbolic links followed
  // (a dangling link gives false). An invalid id gives false. Never fails.
  bool exists(std::string_view id) const;

  // The ids of the regular files "<id>.json" in the folder (valid ids only;
  // symbolic links, folders and temporary files skipped), ascending in byte
  // order. A missing folder gives an empty list. Errors: io "artifacts:
  // <directory> is not a directory"; "artifacts: cannot list <directory>"
  // (permission when the folder cannot be read, else io).
  [[nodiscard]] std::expected<std::vector<std::string>, DeliveryError> listIds() const;

  // Deletes the files of the artifacts in `delivered` beyond the newest
  // `keep` (by modification time, then by id, larger id first). Returns the
  // deleted ids, newest first. A negative `keep` deletes nothing. Ids whose
  // file cannot be dated, and failed removals, are passed over. Errors:
  // those of listIds().
  [[nodiscard]] std::expected<std::vector<std::string>, DeliveryError> pruneDelivered(
      const std::set<std::string>& delivered, int64_t keep) const;

  friend bool operator==(const ArtifactStore& a, const ArtifactStore& b) {
    return a.directory_ == b.directory_;
  }

 private:
  std::string directory_;
  platform::FileSystem* fs_;
};

}  // namespace klovi::delivery
