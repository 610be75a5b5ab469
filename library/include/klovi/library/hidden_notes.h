// library::HiddenNotes: the append-only list <state>/hidden-notes.jsonl of
// notes and audio files the library no longer shows. It appends one record
// per hide, durably and under the list's own file lock, and reads the whole
// list back as a Snapshot of hidden artifact ids and audio paths. Nothing
// ever removes a record. The format is in FORMAT.md beside this module.
//
// Threading: appends from any thread or process are serialised by an
// exclusive flock on the list; loads take no lock (a record still being
// written is skipped and seen whole on the next load). A Snapshot is an
// immutable value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "klovi/library/recording_row.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

class HiddenNotes {
 public:
  static constexpr std::string_view kFileName = "hidden-notes.jsonl";
  // The largest list read, and the size an append may not take it beyond.
  static constexpr std::uint64_t kReadCap = 16'777'216;

  enum class Reason { audioDeleted, transcriptRemoved, transcriptExpired };
  // "audio-deleted", "transcript-removed", "transcript-expired"; any other
  // text gives none.
  static std::string_view rawValue(Reason reason);
  static std::optional<Reason> parseReason(std::string_view text);

  struct Snapshot {
    std::unordered_set<std::string> artifactIds;
    std::unordered_set<std::string> audioPaths;

    bool isEmpty() const { return artifactIds.empty() && audioPaths.empty(); }
    // The id, or the origin when given, is a hidden artifact id, or the
    // audio path when given is a hidden path. Exact texts, no normalising.
    bool hides(const std::string& artifactId, const std::optional<std::string>& origin,
               const std::optional<std::string>& audio) const;
    // The row's id is hidden, or its audio path is.
    bool hides(const RecordingRow& row) const;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  // "the hidden-notes list could not be read (<detail>)".
  struct ReadError {
    std::string detail;
    std::string description() const;
    friend bool operator==(const ReadError&, const ReadError&) = default;
  };

  struct WriteError {
    enum class Kind { notWritten, nothingToHide };
    Kind kind = Kind::notWritten;
    std::string detail;  // for notWritten
    // "the hidden-notes record was not written (<detail>)", or "a
    // hidden-notes record needs an artifact id or an audio path".
    std::string description() const;
    friend bool operator==(const WriteError&, const WriteError&) = default;
  };

  // The list of `stateDir`; `fs` must outlive this object.
  HiddenNotes(platform::FileSystem& fs, const std::string& stateDir);

  const std::string& path() const { return path_; }

  // The whole list. A missing list is the empty snapshot. Fails with the
  // details "open failed, errno N" (a symbolic link included), "not a
  // regular file", "larger than 16777216 bytes", "read failed" and "read N
  // of M bytes" (it shrank). Bad lines are skipped, never a failure.
  [[nodiscard]] std::expected<Snapshot, ReadError> load() const;

  // Appends one record naming `artifactId` and/or `audio` (empty counts as
  // absent), with `reason` and `at` (seconds since 1970, written truncated
  // toward zero; not finite or out of range: 0). Creates the list 0600 and
  // makes its folder durable when the list is empty; flushes the record
  // before returning. Blocks while another process appends. A failure
  // writes no record, except a failed flush ("fsync failed, errno N"),
  // after which the record may be on disk. Callers must not act on a hide
  // (delete the audio) that failed.
  [[nodiscard]] std::expected<void, WriteError> hide(const std::optional<std::string>& artifactId,
                                                     const std::optional<std::string>& audio,
                                                     Reason reason, double at) const;

  // The fold load() applies: one decoded line each.
  static Snapshot fold(const std::vector<std::string>& lines);

  // Makes the folder holding `path` durable (fsync of the folder; file
  // systems that cannot flush a folder, EINVAL or ENOTSUP, are fine).
  // Fails with "could not open the folder, errno N" or "could not sync the
  // folder, errno N".
  [[nodiscard]] static std::expected<void, WriteError> syncFolder(platform::FileSystem& fs,
                                                                  const std::string& path);

 private:
  platform::FileSystem& fs_;
  std::string path_;
};

}  // namespace klovi::library
