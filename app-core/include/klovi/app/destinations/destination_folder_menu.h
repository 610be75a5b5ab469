// app::DestinationFolderMenu: the model of a destination's folder menu,
// what the closed menu says and which rows the open one lists; for Apple
// Notes, built from the saved place and the folders read from Notes.
//
// Plain values and a pure builder; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/app/notes/notes_choices.h"
#include "klovi/app/notes/notes_destination_setup.h"

namespace klovi::app {

struct DestinationFolderMenu {
  enum class Action { reloadFolders };

  struct Place {
    std::string folderId;
    std::string label;
    friend bool operator==(const Place&, const Place&) = default;
  };
  struct Header {
    std::string label;
    friend bool operator==(const Header&, const Header&) = default;
  };
  struct Divider {
    friend bool operator==(const Divider&, const Divider&) = default;
  };
  using Row = std::variant<Place, Header, Action, Divider>;

  std::string current;                    // the closed menu's label
  std::optional<std::string> selectedId;  // the folder to mark
  std::vector<Row> rows;
  bool isReading = false;

  // The selected folder, else the saved place's, marked (none when empty).
  // Without any folder read, the rows are the saved place's folder alone
  // (when it has an id); otherwise each group's folders by display path
  // ("  (shared)" after a shared one), under the account's name when there
  // is more than one group. A divider follows any rows, and "reload
  // folders" always ends the list. The closed label is "Reading folders…"
  // while reading, else the saved place's label, else "Choose…".
  static DestinationFolderMenu appleNotes(
      const std::optional<NotesDestinationSetup::SavedPlace>& saved,
      const std::vector<NotesFolderGroup>& groups,
      const std::optional<std::string>& selectedFolderId, bool reading);

  friend bool operator==(const DestinationFolderMenu&, const DestinationFolderMenu&) = default;
};

}  // namespace klovi::app
