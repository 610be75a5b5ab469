// app::DestinationError, app::PinnedTitleRule and app::DestinationRules: the
// refusals of a destination choice, with every text the user reads, and
// the checks the destination step makes before it writes anything: the
// Markdown folder's rules, the append note's name, the title of a pinned
// Apple Notes note or Notion page, the append target's preflight, and the
// safe creation of a missing append note.
//
// Reasons are lowercase fragments without a final full stop that follow
// their case's prefix ("That note name won't work: it must end in .md").
// A control character is a scalar of general category Cc or Cf.
//
// Threading: pure functions of their arguments and the files they look
// at; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::app {

class DestinationError {
 public:
  enum class Kind {
    uncleanFolderPath,     // detail: the folder path
    symlinkedFolderPath,   // detail: the first prefix that is a link
    missingFolder,         // detail: the folder path
    folderNotWritable,     // detail: the folder path
    badPattern,            // detail: the pattern rule's reason
    badAppendNote,         // detail: a reason
    profileInvalid,        // detail: a reason
    storeUnreadable,       // detail: a reason
    badPinnedNoteTitle,    // detail: the title rule's reason
    localHomeUnavailable,  // detail: the local folder path
    badPinnedPageTitle,    // detail: the title rule's reason
    noSelection,
    noFolderSelected,
    noNotesAccount,
    noNotesFolder,
    noNotionTable,
  };

  explicit DestinationError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The whole text the user reads.
  std::string userText() const;

  friend bool operator==(const DestinationError&, const DestinationError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

class PinnedTitleRule {
 public:
  PinnedTitleRule() = delete;
  // None when `title` (trimmed by the caller) is acceptable; else "it is
  // empty", "it must not contain control characters", or "it is too long
  // for a <noun> title" past 200 user-perceived characters.
  static std::optional<std::string> problem(std::string_view title, std::string_view noun);
};

class DestinationRules {
 public:
  DestinationRules() = delete;

  // A Markdown folder (already trimmed) and its file-name pattern, in this
  // order: uncleanFolderPath, symlinkedFolderPath, missingFolder (not an
  // existing folder), folderNotWritable (no write and search permission;
  // nothing is written to find out), badPattern.
  [[nodiscard]] static std::expected<void, DestinationError> checkFolder(
      platform::FileSystem& fs, const std::string& folder, const std::string& pattern);

  // badAppendNote, first failing check: "it is empty", "use a plain file
  // name, without '/'", "it must not start with '.'", "it must end in .md",
  // "it must not contain control characters", "it is too long for a file
  // name" (256 UTF-8 bytes or more).
  [[nodiscard]] static std::expected<void, DestinationError> validateAppendNoteName(
      std::string_view name);

  // Passes when folder/name does not exist or is a regular file (not
  // following links); badAppendNote when it is anything else or cannot be
  // examined. Writes nothing.
  [[nodiscard]] static std::expected<void, DestinationError> preflightAppendTarget(
      platform::FileSystem& fs, const std::string& folder, const std::string& name);

  // Makes folder/name ("# <name without .md>" and a line feed, 0644) when
  // missing, through a temporary ".klovi-append-<UUID>" file hard-linked to
  // the name, so an existing note is never replaced; a regular file already
  // there (or made meanwhile by someone else) is left untouched and unread.
  // The temporary file is always removed. Errors: badAppendNote when
  // something other than a regular file is there; profileInvalid when the
  // file cannot be created, written or linked (with the errno).
  // Requires: `name` ends in ".md".
  [[nodiscard]] static std::expected<void, DestinationError> createAppendNoteIfMissing(
      platform::FileSystem& fs, platform::Random& random, const std::string& folder,
      const std::string& name);
};

}  // namespace klovi::app
