// huntMarker: finds the one Markdown note in a vault that still holds the
// marker comment of a recording ("<!-- <id> -->", see obsidian_note_text.h).
//
// The walk never follows symbolic links (to files or folders), skips the
// folders ".trash", ".obsidian" and ".recordings" at any depth, searches
// only regular files whose name ends in ".md", compares raw bytes (the
// marker must appear exactly, spaces included) and stops at the second
// match.
//
// Threading: stateless; any thread. It reads a vault the user may be
// editing and answers what it saw during its walk.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/platform/file_system.h"

namespace klovi::delivery {

class MarkerHuntResult {
 public:
  enum class Kind { resolved, ambiguous, notFound };

  static MarkerHuntResult resolved(std::string path) { return {Kind::resolved, {std::move(path)}}; }
  static MarkerHuntResult ambiguous(std::string first, std::string second) {
    return {Kind::ambiguous, {std::move(first), std::move(second)}};
  }
  static MarkerHuntResult notFound() { return {Kind::notFound, {}}; }

  Kind kind() const { return kind_; }
  // resolved: the one path; ambiguous: the first two matches, in walk order;
  // notFound: empty.
  const std::vector<std::string>& paths() const { return paths_; }

  friend bool operator==(const MarkerHuntResult&, const MarkerHuntResult&) = default;

 private:
  MarkerHuntResult(Kind kind, std::vector<std::string> paths)
      : kind_(kind), paths_(std::move(paths)) {}

  Kind kind_;
  std::vector<std::string> paths_;
};

// The folder names the hunt never enters.
inline constexpr std::array<std::string_view, 3> huntExcludedDirectories = {".trash", ".obsidian",
                                                                            ".recordings"};

// Walks `vaultPath` for notes holding the marker comment of `markerId`.
// Paths in the result are `vaultPath` joined with the note's relative path.
// Unreadable entries are non-matches; a vault that cannot be listed at all
// gives notFound. Blocks on file-system reads.
MarkerHuntResult huntMarker(platform::FileSystem& fs, std::string_view markerId,
                            const std::string& vaultPath);

}  // namespace klovi::delivery
