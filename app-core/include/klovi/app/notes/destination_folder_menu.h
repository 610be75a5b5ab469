// app::DestinationFolderMenu: the model of a destination's folder (or
// page) menu, what the closed menu says, which entry is ticked and which
// rows the open one lists: for Obsidian vaults, for Apple Notes (from the
// saved place and the folders read from Notes) and for a Notion page.
//
// Plain values and a pure builder; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/app/notes/notes_choices.h"
#include "klovi/app/notes/notes_destination_setup.h"

namespace klovi::app {

struct DestinationFolderMenu {
  enum class Action { chooseAnotherVault, reloadFolders, chooseAnotherPage, disconnectNotion };
  // "Choose another vault…", "Reload folders", "Choose another page…",
  // "Disconnect Notion".
  static std::string_view title(Action action);

  static constexpr std::string_view kNothingChosen = "Choose\u2026";
  static constexpr std::string_view kReadingFolders = "Reading folders\u2026";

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

  // The vaults found, in order, and a selected one missing from them last;
  // a divider after any, then "choose another vault". The selected vault
  // (when not empty) is ticked and shown closed, else "Choose…".
  static DestinationFolderMenu vaults(
      const std::vector<std::string>& found, const std::optional<std::string>& selected,
      const std::function<std::string(const std::string&)>& display);

  // A non-empty page as the one ticked entry and a divider, then "choose
  // another page" and "disconnect Notion"; without a page only the two
  // actions and "Choose…".
  static DestinationFolderMenu notion(const std::optional<std::string>& page);

  // The folder's name and the account's in parentheses.
  static std::string closedLabel(const NotesFolderChoice& folder,
                                 const NotesAccountChoice& account);

  friend bool operator==(const DestinationFolderMenu&, const DestinationFolderMenu&) = default;
};

}  // namespace klovi::app
