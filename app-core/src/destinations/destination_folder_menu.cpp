/*
 * Builds the rows, the selected id and the closed-state text of the Apple Notes folder menu from
 * the saved place and the folder groups read so far. It keeps no state, so a caller builds a new
 * menu when any of these inputs changes.
 */
#include "klovi/app/destinations/destination_folder_menu.h"

#include <algorithm>

namespace klovi::app {

DestinationFolderMenu DestinationFolderMenu::appleNotes(
    const std::optional<NotesDestinationSetup::SavedPlace>& saved,
    const std::vector<NotesFolderGroup>& groups, const std::optional<std::string>& selectedFolderId,
    bool reading) {
  DestinationFolderMenu menu;
  menu.isReading = reading;
  std::optional<std::string> selected = selectedFolderId;
  if (!selected && saved) selected = saved->folderId;
  // An explicit selection wins over the saved folder. An empty id leaves the menu with no
  // selection, even if it came from the caller.
  if (selected && !selected->empty()) menu.selectedId = std::move(selected);

  const bool anyFolder = std::ranges::any_of(
      groups, [](const NotesFolderGroup& group) { return !group.folders.empty(); });
  if (!anyFolder) {
    // With no folders to list, the saved place still gets a row, so the selected id has something
    // to point at.
    if (saved && !saved->folderId.empty()) {
      menu.rows.emplace_back(Place{saved->folderId, saved->folderName});
    }
  } else {
    for (const NotesFolderGroup& group : groups) {
      // Account headers appear only with two or more groups. Groups without folders count too, and
      // still get their header.
      if (groups.size() > 1) menu.rows.emplace_back(Header{group.account.name});
      for (const NotesFolderChoice& folder : group.folders) {
        menu.rows.emplace_back(Place{
            folder.id, folder.shared ? folder.displayPath + "  (shared)" : folder.displayPath});
      }
    }
  }
  if (!menu.rows.empty()) menu.rows.emplace_back(Divider{});
  menu.rows.emplace_back(Action::reloadFolders);

  if (reading) {
    menu.current = "Reading folders\u2026";
  } else if (saved) {
    menu.current = saved->closedLabel();
  } else {
    menu.current = "Choose\u2026";
  }
  return menu;
}

}  // namespace klovi::app
