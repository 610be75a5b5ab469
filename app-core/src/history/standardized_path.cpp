#include "klovi/app/history/standardized_path.h"

#include <vector>

namespace klovi::app {
namespace {

// The doubled "/" a home with a trailing "/" leaves is removed with the
// other empty components.
std::string expandTilde(std::string_view path, std::string_view home) {
  if (home.empty() || !path.starts_with('~')) return std::string(path);
  if (path.size() > 1 && path[1] != '/') return std::string(path);  // ~name
  return std::string(home) + "/" + std::string(path.substr(1));
}

}  // namespace

std::string standardizedPath(std::string_view path, std::string_view home) {
  const std::string expanded = expandTilde(path, home);
  const bool absolute = expanded.starts_with('/');
  std::vector<std::string_view> kept;
  std::string_view rest = expanded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." && absolute) {
      if (!kept.empty()) kept.pop_back();  // "/.." is "/"
      continue;
    }
    kept.push_back(piece);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  // A relative path of only "." components keeps one, rather than becoming
  // the empty text, which names nothing.
  if (out.empty() && !expanded.empty()) return ".";
  return out;
}

}  // namespace klovi::app
