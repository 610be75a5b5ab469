// app::MovedNote: finds where the user moved a recording's note: a bounded
// walk of a vault or folder for the Markdown notes that carry the
// recording's audio line ("_Audio: [[<path>]]_" with the full path or the
// file name alone, as the pipeline writes it). Exactly one such note is an
// answer; none, several or a walk cut short by a limit, an error or a stop
// is not.
//
// The walk never follows a symbolic link, skips the ".trash", ".obsidian"
// and ".recordings" folders and gives up at kMaxDepth; note files are
// opened without following a final link and never waiting on a FIFO, and
// read in chunks, stopping at the first hit.
//
// Threading: search() blocks on the file system; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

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
  // A note file larger than this is not read, and ends the search.
  static constexpr std::uint64_t kMaxNoteBytes = 16 * 1024 * 1024;
  // The folder depth below the root (a child of the root is 1) at which the
  // search gives up.
  static constexpr int kMaxDepth = 16;
  // What the user is told of a miss.
  static std::string_view message(Miss miss);

  // found with the one Markdown file (".md" in any letter case) under
  // `root` that carries the audio line of `audio`, when the whole walk
  // completed; missing(several) as soon as a second is seen;
  // missing(notFound) otherwise: none, a limit reached (`maxFiles` notes
  // examined, `maxEntries` directory entries visited, `maxTotalBytes` read
  // in all, a folder kMaxDepth deep, a note over kMaxNoteBytes), a folder or
  // note that cannot be read, a stop request, an empty audio path or one
  // over kMaxAudioPathBytes.
  static Result search(platform::FileSystem& fs, const std::string& audio, const std::string& root,
                       std::size_t maxFiles, std::size_t maxEntries, std::uint64_t maxTotalBytes,
                       std::stop_token stop = {});
};

}  // namespace klovi::app
