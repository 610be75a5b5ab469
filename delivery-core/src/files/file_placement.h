// FileConnectorPrimitives: the file operations shared by the connectors that
// write plain files (a Markdown folder, an Obsidian vault).
//
// - placeNewFile puts a brand-new note into a folder without ever replacing
//   an existing file, even when another program creates the same name at the
//   same moment: the bytes go to a private file (mode 0600; unnamed where
//   the file system allows, else an exclusively created temporary file), are
//   flushed, and the final name is taken by a hard link, which fails on an
//   existing name; the next candidate name is then tried.
// - removeAbandonedTemps removes the temporary files that writers killed
//   mid-write left in a folder.
// - mapFileError and errnoError turn file-system failures into a
//   DeliveryError: EACCES/EPERM give class permission (not retryable), every
//   other errno io (retryable).
// - The probes tell, after a crash or an ambiguous failure, whether an
//   earlier delivery landed; they never fail (problems are indeterminate).
// - isSafeRelativePath says whether a relative path from configuration or a
//   request stays inside its root.
//
// Nothing here keeps state or takes a lock: exclusivity comes from the file
// system itself. Threading: reentrant; any thread. Every call blocks on the
// file system.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_outcome.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

class FileConnectorPrimitives {
 public:
  FileConnectorPrimitives() = delete;

  // Names to try, by zero-based attempt index; nothing ends the search.
  using CandidateName = std::function<std::optional<std::string>(size_t attempt)>;

  // Writes `bytes` into `directory` under the first candidate name that is
  // free and returns the placed file's path (directory joined with the
  // name). The file has mode 0600; an existing file is never replaced or
  // touched, and no temporary file survives, success or failure. Where the
  // file system makes unnamed files, nothing is named before the note is
  // whole, so not even a killed writer leaves one; elsewhere the temporary
  // file stays locked while its writer lives (removeAbandonedTemps). The
  // folder is not flushed.
  // Requires: `tempTemplate` ends with "XXXXXX" (replaced by random
  // characters to name the temporary file in `directory`; for an unnamed
  // file, messages name `directory` in its place).
  // Errors (each message starts with `label`):
  //   "<label>: cannot create a temp note in <directory> (errno N)": errno rule;
  //   "<label>: <temp path>: write failed (errno N)": errno rule;
  //   "<label>: <temp path>: write made no progress": io, retryable;
  //   "<label>: cannot flush <temp path> (errno N)": io, retryable;
  //   "<label>: could not pick a free name in <directory>": io, retryable
  //     (every candidate taken);
  //   "<label>: cannot place note in <directory> (errno N)": errno rule.
  [[nodiscard]] static std::expected<std::string, DeliveryError> placeNewFile(
      platform::FileSystem& fs, std::string_view bytes, const std::string& directory,
      std::string_view tempTemplate, std::string_view label, const CandidateName& candidateName);

  // Removes from `directory` the temporary files of writers that are gone
  // (platform::removeIfAbandoned): ".klovi-note.XXXXXX" and
  // ".klovi-rescue.XXXXXX", and ".<name>.tmp.XXXXXX" of an atomic rewrite
  // when <name> is in the folder too. Temporary files whose writer still
  // holds them, and every other file, stay. Answers how many it removed.
  // Never fails: a folder that cannot be listed, or a file that cannot be
  // checked, is left for a later sweep. Blocks on the file system.
  static size_t removeAbandonedTemps(platform::FileSystem& fs, const std::string& directory);

  // `message` + ": <sentence> (errno N)" with the class of the errno rule:
  // permission (not retryable) for EACCES and EPERM, io (retryable)
  // otherwise; a failure without an errno adds ": " and its own words.
  static DeliveryError errnoError(const platform::Error& error, std::string_view message);

  // "<verb> <path>" and a reason, by what went wrong: ": no such file"
  // (not_found, not retryable), ": permission denied" (permission, not
  // retryable), ": not valid UTF-8" (io; an error of readText), ": out of
  // space" (io), else ": <kind> <errno>" (io, retryable), or ": " and its
  // own words for a failure without an errno.
  static DeliveryError mapFileError(const platform::Error& error, std::string_view path,
                                    std::string_view verb);

  // The whole regular file at `path` as UTF-8 text, opened without following
  // a symbolic link. Errors: those of platform::readFile; bytes that are not
  // valid UTF-8 give kind invalidArgument with code EILSEQ.
  [[nodiscard]] static std::expected<std::string, platform::Error> readText(
      platform::FileSystem& fs, const std::string& path);

  // delivered at {"path": target} when the file at `target` holds `body`
  // (compared under canonical equivalence, case-sensitive); indeterminate
  // when the target is absent or empty, unreadable, not UTF-8, the body is
  // empty, or the text lacks it. Never notDelivered.
  static DeliveryProbe probeContains(platform::FileSystem& fs,
                                     const std::optional<std::string>& target,
                                     std::string_view body);

  // The existing members of the numbered family of `path`: the path itself
  // when something is there, then "<stem>-2.<ext>", "<stem>-3.<ext>", … up to
  // "<stem>-<limit>.<ext>" ("<stem>-<n>" without an extension), stopping at
  // the first number with nothing there. `limit` counts the path itself.
  static std::vector<std::string> uniquePathFamily(platform::FileSystem& fs,
                                                   const std::string& path, size_t limit);

  // Whether the create that asked for `requested` landed: notDelivered when
  // no member of its family (limit 64) exists; indeterminate for an empty
  // body, for no member whose whole text equals `body`, or for two such
  // members; delivered at {"path": member} for exactly one.
  static DeliveryProbe probeCreateFamily(platform::FileSystem& fs, const std::string& requested,
                                         std::string_view body);

  // False for "", for an absolute path, and for any ".." component; true
  // otherwise ("." components, "~" and backslashes have no meaning here).
  static bool isSafeRelativePath(std::string_view path);
};

}  // namespace klovi::delivery
