/*
 * Builds readable folder paths from two maps keyed by folder id, one giving names and one giving
 * parents. Single paths are found by walking up from the folder, while the bulk form reuses paths
 * already built. Both end on cyclic parent links and treat a folder with an unnamed parent as
 * top-level.
 */
#include "klovi/app/notes/notes_folder_path.h"

#include <set>
#include <vector>

namespace klovi::app {

// A slash inside a name gets a backslash, so "A/B" becomes "A\/B". Backslashes are doubled to keep
// the two cases distinct.
std::string NotesFolderPath::escaped(std::string_view name) {
  if (name.find_first_of("/\\") == std::string_view::npos) return std::string(name);
  std::string out;
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '/') {
      out += "\\/";
    } else {
      out += c;
    }
  }
  return out;
}

std::string NotesFolderPath::display(const std::string& id,
                                     const std::map<std::string, std::string>& names,
                                     const std::map<std::string, std::string>& parents) {
  std::vector<std::string> parts;
  std::set<std::string> visited;
  std::string current = id;
  for (;;) {
    auto name = names.find(current);
    // An unknown id yields an empty path, and a repeated id ends the walk before its name is added
    // twice.
    if (name == names.end() || !visited.insert(current).second) break;
    parts.push_back(escaped(name->second));
    auto parent = parents.find(current);
    if (parent == parents.end() || !names.contains(parent->second)) break;
    current = parent->second;
  }
  std::string out;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!out.empty()) out += separator;
    out += *part;
  }
  return out;
}

std::map<std::string, std::string> NotesFolderPath::displayAll(
    const std::map<std::string, std::string>& names,
    const std::map<std::string, std::string>& parents) {
  std::map<std::string, std::string> paths;
  for (const auto& [id, name] : names) {
    if (paths.contains(id)) continue;
    // Walk up until a folder whose path is known, a top-level folder or a
    // folder met before on this walk.
    std::vector<std::string> walk;
    std::set<std::string> seen;
    std::string current = id;
    bool cycle = false;
    for (;;) {
      walk.push_back(current);
      seen.insert(current);
      auto parent = parents.find(current);
      if (parent == parents.end() || !names.contains(parent->second)) break;
      if (paths.contains(parent->second)) break;
      if (seen.contains(parent->second)) {
        cycle = true;
        break;
      }
      current = parent->second;
    }
    if (cycle) {
      // In a cycle the path depends on where the walk starts: if a and b are each other's parent,
      // a gets b then a, and b gets a then b.
      for (const std::string& onWalk : walk) paths[onWalk] = display(onWalk, names, parents);
      continue;
    }
    // Going from the topmost folder down ensures a parent's path is stored before its child needs
    // it.
    for (auto at = walk.rbegin(); at != walk.rend(); ++at) {
      const std::string own = escaped(names.at(*at));
      auto parent = parents.find(*at);
      if (parent != parents.end() && paths.contains(parent->second)) {
        paths[*at] = paths[parent->second] + std::string(separator) + own;
      } else {
        paths[*at] = own;
      }
    }
  }
  return paths;
}

}  // namespace klovi::app
