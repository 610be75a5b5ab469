// HistoryActions: deleting a recording's audio and its companion files.
#include <algorithm>
#include <array>
#include <string_view>

#include "klovi/app/history/history_actions.h"
#include "klovi/library/hidden_notes.h"

namespace klovi::app {
namespace {

// The only kind of file this ever deletes.
constexpr std::string_view kAllowedAudioExtension = "m4a";

constexpr std::array<std::string_view, 4> kCompanionSuffixes = {".transcript.json", ".markers.json",
                                                                ".silence.json", ".summary.failed"};

bool hasAllowedExtension(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name that is only an extension (".m4a") has none.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == kAllowedAudioExtension;
}

std::string parentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool HistoryActions::audioIsRemovable(platform::FileSystem& fs, const std::string& audioPath) {
  auto status = fs.lstat(audioPath);
  if (!status || !status->isRegular()) return false;
  // Whether the user may remove a name from the folder is the kernel's
  // answer for this process.
  return fs.checkAccess(parentFolder(audioPath), {.write = true, .execute = true}).has_value();
}

bool HistoryActions::deleteAudio(const HistoryEntry& entry) const {
  if (entry.isInFlight()) return false;
  const library::RecordingRow& row = entry.row;
  if (row.source != library::HistorySource::recording) return false;
  if (!row.audio || row.audio->empty()) return false;
  const std::string& audio = *row.audio;
  if (!hasAllowedExtension(audio)) return false;
  if (!audioIsRemovable(sys_.fs, audio)) return false;
  library::HiddenNotes hidden(sys_.fs, env_.stateDir);
  const double now = platform::unixSecondsWithFraction(sys_.clock.now());
  if (!hidden.hide(library::RecordingRow::ledgerMarker(row.id), audio,
                   library::HiddenNotes::Reason::audioDeleted, now)) {
    return false;
  }
  return deleteAudio(audio);
}

bool HistoryActions::deleteAudio(const std::string& audioPath) const {
  if (!hasAllowedExtension(audioPath)) return false;
  for (std::string_view suffix : kCompanionSuffixes) {
    // A companion that is missing or cannot go is no reason to keep the
    // audio; unlink removes a link itself, never what it points to.
    (void)sys_.fs.unlink(audioPath + std::string(suffix));
  }
  return sys_.fs.unlink(audioPath).has_value();
}

}  // namespace klovi::app
