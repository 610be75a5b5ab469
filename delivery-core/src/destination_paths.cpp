#include "klovi/delivery/destination_paths.h"

#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "store_io.h"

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

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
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
  std::string prefix = std::string(folder) + "/";
  if (isAscii(path) && isAscii(prefix)) return path.starts_with(prefix);

  // Canonically equivalent texts count as equal: compare the composed forms,
  // and require the prefix to end on a character boundary of the path, so a
  // combining mark right after the "/" is not split from it.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return path.starts_with(prefix);
  icu::UnicodeString whole = nfc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size()))),
      status);
  icu::UnicodeString head = nfc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(prefix.data(), static_cast<int32_t>(prefix.size()))),
      status);
  if (U_FAILURE(status) || !whole.startsWith(head)) return false;
  if (whole.length() == head.length()) return true;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return true;
  breaks->setText(whole);
  return breaks->isBoundary(head.length());
}

}  // namespace klovi::delivery
