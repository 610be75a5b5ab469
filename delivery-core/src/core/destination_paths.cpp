#include "klovi/delivery/core/destination_paths.h"

#include <vector>

#include "core/store_io.h"

namespace klovi::delivery {

namespace {

std::vector<std::string_view> splitKeepingEmpty(std::string_view path) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string joinPieces(const std::vector<std::string_view>& pieces, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out.append(pieces[i]);
  }
  return out.empty() ? std::string("/") : out;
}

std::string homeFolder(platform::Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (home) {
    std::string_view trimmed = internal::trimWhitespace(*home);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto fromDatabase = env.homeDirectory();
  return fromDatabase ? *fromDatabase : std::string();
}

// "~" and "~/..." become the home folder, "~name/..." that user's; a path
// whose home cannot be found stays as it is.
std::string expandTilde(std::string_view path, platform::Environment& env) {
  if (!path.starts_with('~')) return std::string(path);
  size_t slash = path.find('/');
  std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::string home;
  if (user.empty()) {
    home = homeFolder(env);
  } else {
    auto found = env.homeDirectoryOf(user);
    if (found) home = *found;
  }
  if (home.empty()) return std::string(path);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/" && !rest.empty()) return std::string(rest);
  return home + std::string(rest);
}

// An absolute path with repeated "/", "." and ".." resolved textually and no
// trailing "/" (the root stays "/").
std::string standardize(std::string_view absolute) {
  std::vector<std::string_view> kept;
  for (std::string_view piece : splitKeepingEmpty(absolute)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  std::string out;
  for (std::string_view piece : kept) {
    out.push_back('/');
    out.append(piece);
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace

std::string resolveDestinationPath(std::string_view path, platform::FileSystem& fs,
                                   platform::Environment& env) {
  std::string expanded = expandTilde(path, env);
  if (!expanded.starts_with('/')) {
    auto cwd = fs.currentDirectory();
    std::string base = cwd ? *cwd : std::string("/");
    expanded = base + "/" + expanded;
  }
  const std::string standardized = standardize(expanded);
  if (auto real = fs.realPath(standardized)) return *real;

  // Only a prefix of the path exists: resolve the longest existing ancestor
  // and append the missing components unchanged. The root itself is never
  // resolved, so a path with no existing component stays standardized.
  std::vector<std::string_view> pieces = splitKeepingEmpty(standardized);
  size_t count = pieces.size();
  while (count >= 2) {
    auto real = fs.realPath(joinPieces(pieces, count));
    if (real) {
      std::string out = *real;
      for (size_t i = count; i < pieces.size(); ++i) {
        if (!out.ends_with('/')) out.push_back('/');
        out.append(pieces[i]);
      }
      return out;
    }
    --count;
  }
  return standardized;
}

bool pathIsInside(std::string_view path, std::string_view folder) {
  if (folder.ends_with('/')) folder.remove_suffix(1);
  if (folder.empty()) return false;
  // Byte for byte: Linux names are bytes, so two canonically equivalent
  // spellings are two different folders, and only the folder's own bytes
  // lead inside it.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace klovi::delivery
