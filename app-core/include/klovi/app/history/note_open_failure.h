// app::NoteOpenFailure: what a recordings screen says when the desktop's
// opener did not take a delivered note's link (nothing on this computer
// opens obsidian: links, say), and what it offers instead: the note's file
// in the file manager.
//
// Threading: pure functions over values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

struct NoteOpenFailure {
  NoteOpenFailure() = delete;

  static constexpr std::string_view kTitle = "Couldn't open the note";
  static constexpr std::string_view kShowInFileManager = "Show in File Manager";
  static constexpr std::string_view kClose = "Close";

  // Why, for the link `url` that failed, and where the note's file is when
  // `noteFile` names one: an obsidian: link names Obsidian and what makes
  // it take such links; any other names the link's kind (its scheme, or
  // "file" for a path).
  static std::string message(std::string_view url, const std::optional<std::string>& noteFile);
};

}  // namespace klovi::app
