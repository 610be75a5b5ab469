// library::SavedCopies: the library's read access to the saved note
// artifacts of <state>/delivery/artifacts: one copy by id under a size cap,
// whether a copy exists, the index of re-summary ("sibling") file names, and
// the newest re-summary of a note. It never writes, creates or locks.
//
// A sibling of the note with id O is stored as
// <first 96 characters of O>-summary-<16 lower-case hex digits>.json; its
// structured slot names O under "summary_of_artifact_id" (delivery-core's
// SiblingSummaryArtifact).
//
// Threading: stateless; call from any thread. Artifacts are written once
// and committed without replacing, so a reader sees no file or a whole one.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

// A note's re-summary: the sibling's id, creation time and summary text
// (its summary section when present, even empty, else its whole Markdown).
struct SiblingSummary {
  std::string id;
  std::int64_t createdAt = 0;  // seconds since 1970
  std::string summary;
  friend bool operator==(const SiblingSummary&, const SiblingSummary&) = default;
};

class SavedCopies {
 public:
  static constexpr std::uint64_t kMaxNoteBytes = 25'165'824;
  static constexpr std::uint64_t kMaxSiblingBytes = 1'048'576;
  static constexpr std::size_t kMaxSiblingCandidates = 64;
  static constexpr std::size_t kSiblingListingLimit = 200'000;
  static constexpr std::size_t kSiblingNamesKept = 10'000;

  struct LoadError {
    enum class Kind { tooLarge, unreadable, notFound };
    Kind kind = Kind::notFound;
    std::uint64_t bytes = 0;  // tooLarge: the file's size
    std::string reason = {};  // unreadable
    // "the saved copy is N bytes, over the read limit", "the saved copy
    // could not be read (<reason>)" or "no saved copy".
    std::string description() const;
    friend bool operator==(const LoadError&, const LoadError&) = default;
  };

  // The siblings of a note could not all be examined.
  struct SiblingsUnreadable {
    std::string why;
    friend bool operator==(const SiblingsUnreadable&, const SiblingsUnreadable&) = default;
  };

  struct SiblingIndex {
    // Origin prefix to sibling names (without ".json"), in listing order.
    std::map<std::string, std::vector<std::string>> groups;
    bool complete = false;  // the listing reached the folder's end
  };

  struct SiblingCandidates {
    std::vector<std::string> names;  // without ".json"
    bool complete = false;
  };

  // The artifact folder of `stateDir`; `fs` must outlive this object.
  SavedCopies(platform::FileSystem& fs, const std::string& stateDir);

  const std::string& store() const { return store_; }

  // The copy of `id`, at most `cap` bytes. notFound: an id the artifact
  // store refuses, or no file. unreadable: "not a regular file" (a link, a
  // folder, a FIFO), "errno N", "read failed", the decoding error's text,
  // or "the copy names a different note". tooLarge: above `cap`.
  [[nodiscard]] std::expected<delivery::NoteArtifact, LoadError> load(
      std::string_view id, std::uint64_t cap = kMaxNoteBytes) const;

  // A valid id whose path names a regular file (a link is not followed).
  bool exists(std::string_view id) const;

  // The size of the regular file of `id` (a link is not followed); none for
  // an id the store refuses, no file, or anything but a regular file.
  std::optional<std::uint64_t> size(std::string_view id) const;

  // "<prefix>-summary-<16 of 0-9a-f>.json" with a non-empty prefix; the
  // last "-summary-" counts.
  static bool isSiblingName(std::string_view name);

  // The names (without ".json") that are siblings of `id`, in order.
  static std::vector<std::string> siblingCandidates(std::string_view id,
                                                    const std::vector<std::string>& names);

  // The sibling names of the folder grouped by origin prefix; never fails.
  SiblingIndex siblingIndex() const;

  // The newest re-summary of `id` by (createdAt, id), from `candidates` or,
  // when none are given, from siblingIndex(). Siblings naming another origin
  // or none are passed over. Fails when the listing was incomplete, with
  // more than 64 candidates, or when a candidate cannot be loaded.
  [[nodiscard]] std::expected<std::optional<SiblingSummary>, SiblingsUnreadable> newestSibling(
      std::string_view id, const std::optional<SiblingCandidates>& candidates = std::nullopt) const;

 private:
  platform::FileSystem& fs_;
  std::string store_;
};

}  // namespace klovi::library
