// app::MovedNote: finds where the user moved a recording's note: a bounded
// walk of a vault or folder for the Markdown notes that name the
// recording's audio path. Exactly one such note is an answer; none, several
// or a walk cut short by a limit or a stop is not.
//
// The walk never follows a symbolic link and skips the ".trash",
// ".obsidian" and ".recordings" folders; note files are opened without
// following a final link and never waiting on a FIFO.
//
// Threading: search() blocks on the file system; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "klovi/platform/file_system.h"

namespace klovi::app {

class MovedNote {
 public:
  MovedNote() = delete;

  enum class Miss { notFound, several };

  struct Result {
    std::optional<std::string> found;  // the one note's path
    Miss miss = Miss::notFound;        // when nothing was found

    static Result foundAt(std::string path) { return {std::move(path), Miss::notFound}; }
    static Result missing(Miss miss) { return {std::nullopt, miss}; }
    friend bool operator==(const Result&, const Result&) = default;
  };

  // The longest audio path searched for, in bytes.
  static constexpr std::size_t kMaxAudioPathBytes = 1024;
  // The most read of one note file.
  static constexpr std::uint64_t kMaxNoteBytes = 4 * 1024 * 1024;

  // found with the one ".md" file under `root` whose text holds `audio`,
  // when the whole walk completed; missing(several) as soon as a second is
  // seen; missing(notFound) otherwise: none, a limit reached (`maxFiles`
  // notes examined, `maxEntries` directory entries visited,
  // `maxTotalBytes` read in all), a stop request, an unreadable root, an
  // empty audio path or one over kMaxAudioPathBytes.
  static Result search(platform::FileSystem& fs, const std::string& audio, const std::string& root,
                       std::size_t maxFiles, std::size_t maxEntries, std::uint64_t maxTotalBytes,
                       std::stop_token stop = {});
};

}  // namespace klovi::app
