/*
 * Holds one kept recording and derives its row id from the last component of its folder path: the
 * directory /a/b gives kept-b. A path without a slash is taken whole.
 */
#include "klovi/app/history/kept_quick_note_item.h"

#include <utility>

namespace klovi::app::KeptQuickNoteAudio {

Item::Item(std::string directory, std::optional<std::string> audio, double recordedAt,
           std::string reason, std::optional<FolderID> folderID)
    : directory(std::move(directory)),
      audio(std::move(audio)),
      recordedAt(recordedAt),
      reason(std::move(reason)),
      folderID(folderID) {}

std::string Item::id() const {
  const auto slash = directory.find_last_of('/');
  return "kept-" + (slash == std::string::npos ? directory : directory.substr(slash + 1));
}

}  // namespace klovi::app::KeptQuickNoteAudio
