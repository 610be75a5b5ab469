/*
 * Builds the contents of the destination menus for Apple Notes, vaults and Notion. Each builder
 * lists the places first, sets a divider below them if there are some, and ends with the actions.
 * Alongside the rows it sets the label of the closed menu and the id of the selected place, which
 * stays unset when nothing is chosen.
 */
#include "klovi/app/notes/destination_folder_menu.h"

#include <algorithm>

namespace klovi::app {

DestinationFolderMenu DestinationFolderMenu::appleNotes(
    const std::optional<NotesDestinationSetup::SavedPlace>& saved,
    const std::vector<NotesFolderGroup>& groups, const std::optional<std::string>& selectedFolderId,
    bool reading) {
  DestinationFolderMenu menu;
  menu.isReading = reading;
  // An explicit selection wins over the saved place. An explicit empty string also wins: it blocks
  // the fallback and leaves selectedId unset.
  std::optional<std::string> selected = selectedFolderId;
  if (!selected && saved) selected = saved->folderId;
  if (selected && !selected->empty()) menu.selectedId = std::move(selected);

  const bool anyFolder = std::ranges::any_of(
      groups, [](const NotesFolderGroup& group) { return !group.folders.empty(); });
  // With no folders to list, as before a first load, the saved place becomes the one row, so the
  // current choice does not vanish from the menu.
  if (!anyFolder) {
    if (saved && !saved->folderId.empty()) {
      menu.rows.emplace_back(Place{saved->folderId, saved->folderName});
    }
  } else {
    for (const NotesFolderGroup& group : groups) {
      // An account without folders offers nothing to pick; its title would
      // head an empty section.
      if (group.folders.empty()) continue;
      // The count includes groups without folders, so with two accounts of which one is empty, the
      // other still gets its header.
      if (groups.size() > 1) menu.rows.emplace_back(Header{group.account.name});
      for (const NotesFolderChoice& folder : group.folders) {
        menu.rows.emplace_back(Place{
            folder.id, folder.shared ? folder.displayPath + "  (shared)" : folder.displayPath});
      }
    }
  }
  if (!menu.rows.empty()) menu.rows.emplace_back(Divider{});
  menu.rows.emplace_back(Action::reloadFolders);

  // Reading takes precedence over the saved label, so a reload shows as such even when a place is
  // already chosen.
  if (reading) {
    menu.current = kReadingFolders;
  } else if (saved) {
    menu.current = saved->closedLabel();
  } else {
    menu.current = kNothingChosen;
  }
  return menu;
}

std::string_view DestinationFolderMenu::title(Action action) {
  switch (action) {
    case Action::chooseAnotherVault:
      return "Choose another vault\u2026";
    case Action::reloadFolders:
      return "Reload folders";
    case Action::chooseAnotherPage:
      return "Choose another page\u2026";
    case Action::disconnectNotion:
      return "Disconnect Notion";
  }
  // Reached only by a value outside the enumeration; the switch has no default, which lets
  // compilers warn when a new action lacks a title.
  return {};
}

DestinationFolderMenu DestinationFolderMenu::vaults(
    const std::vector<std::string>& found, const std::optional<std::string>& selected,
    const std::function<std::string(const std::string&)>& display) {
  DestinationFolderMenu menu;
  const bool anySelected = selected && !selected->empty();
  std::vector<std::string> list = found;
  // A selected vault that was not found is still given a row: found A and B with C selected lists
  // A, B, C. Without it selectedId would point at no row.
  if (anySelected && std::ranges::find(list, *selected) == list.end()) list.push_back(*selected);
  for (const auto& path : list) menu.rows.emplace_back(Place{path, display(path)});
  if (!list.empty()) menu.rows.emplace_back(Divider{});
  menu.rows.emplace_back(Action::chooseAnotherVault);
  if (anySelected) {
    menu.current = display(*selected);
    menu.selectedId = *selected;
  } else {
    menu.current = kNothingChosen;
  }
  return menu;
}

// The page string serves as id and as label. Both actions are offered whether or not a page is
// set.
DestinationFolderMenu DestinationFolderMenu::notion(const std::optional<std::string>& page) {
  DestinationFolderMenu menu;
  if (page && !page->empty()) {
    menu.rows.emplace_back(Place{*page, *page});
    menu.rows.emplace_back(Divider{});
    menu.current = *page;
    menu.selectedId = *page;
  } else {
    menu.current = kNothingChosen;
  }
  menu.rows.emplace_back(Action::chooseAnotherPage);
  menu.rows.emplace_back(Action::disconnectNotion);
  return menu;
}

// Folder "Ideas" in account "Home" gives "Ideas (Home)".
std::string DestinationFolderMenu::closedLabel(const NotesFolderChoice& folder,
                                               const NotesAccountChoice& account) {
  return folder.name + " (" + account.name + ")";
}

}  // namespace klovi::app
