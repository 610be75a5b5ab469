// app::NotesFolderPath: a folder's display path, built from the flat folder
// listing's names and parent ids: the names from the top-level folder down,
// joined by " / ". A name holding "/" or "\" is escaped ("\" doubled, then
// "/" as "\/"), so a slash in a name never reads as a level. A top-level
// folder's parent is its account, which is no folder: its path is its own
// name. A cycle of parents stops at the first folder seen again.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace klovi::app {

struct NotesFolderPath {
  static constexpr std::string_view separator = " / ";

  // The path of `id`; empty when `names` lacks it.
  static std::string display(const std::string& id, const std::map<std::string, std::string>& names,
                             const std::map<std::string, std::string>& parents);
  // The path of every folder in `names`, by id.
  static std::map<std::string, std::string> displayAll(
      const std::map<std::string, std::string>& names,
      const std::map<std::string, std::string>& parents);
  static std::string escaped(std::string_view name);
};

}  // namespace klovi::app
