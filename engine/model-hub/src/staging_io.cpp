/*
 * Splits paths at the last slash and trims blanks, working on the text alone without asking the
 * file system.
 */
#include "staging_io.h"

namespace klovi::engine::staging_internal {

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // The substring before a slash at index 0 would be empty, so "/a" gets "/" as its parent.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace klovi::engine::staging_internal
