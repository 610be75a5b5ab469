/*
 * Decides which dropped or picked files can be imported and as what kind, and chooses the text and
 * glyph the import target shows. A path's lower-cased extension is looked up in two lists, audio
 * before transcript. classify applies that to a whole batch and pickerEnables to one entry of a
 * picker. Both take the regular-file check as a callback and test the extension first, so the
 * callback sees only paths of a known kind.
 */
#include "klovi/app/imports/import_files.h"

#include <QMimeDatabase>
#include <algorithm>
#include <set>

namespace klovi::app {
namespace {

// The text after the last dot of the last path component, lower-cased; empty
// when there is none (a trailing dot or a name that only starts with one).
std::string lowerExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  // The unsigned char parameter keeps std::tolower defined for bytes above 127, as in a UTF-8
  // name.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<ImportFileKind> parseImportFileKind(std::string_view raw) {
  if (raw == "audio") return ImportFileKind::audio;
  if (raw == "transcript") return ImportFileKind::transcript;
  return std::nullopt;
}

std::string_view rawValue(ImportFileKind kind) {
  return kind == ImportFileKind::audio ? "audio" : "transcript";
}

library::HistorySource historySource(ImportFileKind kind) {
  return kind == ImportFileKind::audio ? library::HistorySource::importAudio
                                       : library::HistorySource::importText;
}

std::optional<ImportFileKind> ImportFiles::kind(std::string_view path) {
  const auto extension = lowerExtension(path);
  if (extension.empty()) return std::nullopt;
  if (contains(kAudioExtensions, extension)) return ImportFileKind::audio;
  if (contains(kTranscriptExtensions, extension)) return ImportFileKind::transcript;
  return std::nullopt;
}

bool ImportFiles::isRegularFile(platform::FileSystem& fs, const std::string& path) {
  const auto status = fs.stat(path);
  return status && status->isRegular();
}

ImportFiles::Classified ImportFiles::classify(const std::vector<QUrl>& urls,
                                              const IsRegularFile& isRegularFile) {
  Classified result;
  std::set<std::string> seen;
  for (const auto& url : urls) {
    if (!url.isLocalFile()) {
      ++result.refused;
      continue;
    }
    const std::string path = url.toLocalFile().toStdString();
    const auto fileKind = kind(path);
    if (!fileKind || !isRegularFile(path)) {
      ++result.refused;
      continue;
    }
    // A repeat of an accepted path is dropped without counting as refused. Refused paths never
    // enter the set, so an unsuitable file given twice counts as two refusals.
    if (!seen.insert(path).second) continue;
    result.accepted.push_back({path, *fileKind});
  }
  return result;
}

QStringList ImportFiles::contentTypes() {
  QMimeDatabase database;
  QStringList types;
  auto add = [&](std::string_view extension) {
    // The name is made up: MatchExtension looks at the name alone, so no such file has to exist.
    const auto type = database.mimeTypeForFile(
        QStringLiteral("x.") + QString::fromUtf8(extension.data(), extension.size()),
        QMimeDatabase::MatchExtension);
    // An extension the database does not know yields the default type, which stands for arbitrary
    // data and would let unrelated files through.
    if (!type.isValid() || type.isDefault()) return;
    if (!types.contains(type.name())) types.append(type.name());
  };
  for (const auto extension : kAudioExtensions) add(extension);
  for (const auto extension : kTranscriptExtensions) add(extension);
  return types;
}

bool ImportFiles::pickerEnables(platform::FileSystem& fs, const QUrl& url,
                                const IsRegularFile& isRegularFile) {
  if (!url.isLocalFile()) return false;
  const std::string path = url.toLocalFile().toStdString();
  // Folders stay enabled whatever their name. The path is resolved first, so a link to a folder
  // counts as one.
  if (const auto resolved = fs.realPath(path)) {
    const auto status = fs.stat(*resolved);
    if (status && status->isDirectory()) return true;
  }
  return kind(path).has_value() && isRegularFile(path);
}

ImportTargetState resolveImportTargetState(bool windowDrag, bool overTarget, bool refusalShowing) {
  // The order is the precedence: a drag over the target wins over one elsewhere in the window, and
  // either hides a refusal that is still showing.
  if (overTarget) return ImportTargetState::targeted;
  if (windowDrag) return ImportTargetState::armed;
  if (refusalShowing) return ImportTargetState::refused;
  return ImportTargetState::rest;
}

std::string_view text(ImportTargetState state) {
  return state == ImportTargetState::refused ? ImportFiles::kRefusalLine : ImportFiles::kCaption;
}

std::string_view glyph(ImportTargetState state) {
  return state == ImportTargetState::refused ? "nosign" : "tray.and.arrow.down";
}

}  // namespace klovi::app
