/*
 * Tests names against a fixed ASCII character set and a limit on slash-joined parts, with "." and
 * ".." refused as parts, so a name that passes cannot climb out of the folder it is appended to.
 */
#include "klovi/model_hub/hub_names.h"

#include <algorithm>
#include <cstddef>

namespace klovi::engine {
namespace {

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Whether `path` is 1 to `maxParts` parts joined by single slashes.
bool isPath(std::string_view path, std::size_t maxParts) {
  std::size_t parts = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    // For the last part slash is npos, so the length runs past the end and substr takes the rest.
    // An empty part fails, which refuses "a//b", "/a" and "a/".
    if (!HubNames::isPart(path.substr(from, slash - from))) return false;
    if (++parts > maxParts) return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

}  // namespace

bool HubNames::isPart(std::string_view part) {
  if (part.empty() || part.size() > 255 || part == "." || part == "..") return false;
  return std::all_of(part.begin(), part.end(), isNameChar);
}

bool HubNames::isRepoId(std::string_view id) { return isPath(id, 2); }

bool HubNames::isRevision(std::string_view revision) { return isPath(revision, 8); }

bool HubNames::isFileName(std::string_view path) { return path.size() <= 1024 && isPath(path, 16); }

}  // namespace klovi::engine
