// The Apple Notes folder menu: what the closed menu says, which folder is
// marked and which rows the open one lists, from the saved place and the
// folders read.
#include "klovi/app/destinations/destination_folder_menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace klovi::app {
namespace {

using Menu = DestinationFolderMenu;
using Place = NotesDestinationSetup::SavedPlace;

// The account id is made from the name, "iCloud" giving "iCloud-id", so groups with different
// names have different ids.
NotesFolderGroup group(std::string account, std::vector<NotesFolderChoice> folders) {
  return {{account + "-id", account}, std::move(folders)};
}

// The path fills two fields, so a test need only give an id and one text. The account is "acc", as
// in the saved place below.
NotesFolderChoice folder(std::string id, std::string path, bool shared = false) {
  return {id, path, "acc", shared, path};
}

TEST(DestinationFolderMenuTest, AppleNotesMenus) {
  const Place saved{"acc", "iCloud", "f-saved", "Meetings", false};
  // The reload action closes the list in each case below. A divider comes before it only when
  // folders or account headers stand above.
  const Menu::Row reload = Menu::Action::reloadFolders;
  struct Case {
    const char* name;
    std::optional<Place> saved;
    std::vector<NotesFolderGroup> groups;
    std::optional<std::string> selected;
    bool reading;
    Menu expected;
  };
  // The selected id takes precedence over the saved one for the mark: with f-saved stored and f2
  // selected, f2 is marked. Without a selection the saved folder is marked, and an empty id on
  // either side counts as none. Headers appear only from two accounts on, and an account with no
  // folders still gets its header.
  const std::vector<Case> cases = {
      {"nothing saved, nothing read",
       std::nullopt,
       {},
       std::nullopt,
       false,
       {"Choose\u2026", std::nullopt, {reload}, false}},
      {"saved, nothing read yet: its folder alone",
       saved,
       {group("iCloud", {})},
       std::nullopt,
       false,
       {"Meetings (iCloud)",
        "f-saved",
        {Menu::Place{"f-saved", "Meetings"}, Menu::Divider{}, reload},
        false}},
      {"saved without a folder id",
       Place{"acc", "", "", "", false},
       {},
       std::nullopt,
       true,
       {"Reading folders\u2026", std::nullopt, {reload}, true}},
      {"one account: no header; a shared folder says so",
       saved,
       {group("iCloud", {folder("f1", "Work"), folder("f2", "Work / Meetings", true)})},
       "f2",
       false,
       {"Meetings (iCloud)",
        "f2",
        {Menu::Place{"f1", "Work"}, Menu::Place{"f2", "Work / Meetings  (shared)"}, Menu::Divider{},
         reload},
        false}},
      {"two accounts: each under its name, an empty one too",
       std::nullopt,
       {group("iCloud", {folder("f1", "Notes")}), group("On My Computer", {})},
       std::nullopt,
       false,
       {"Choose\u2026",
        std::nullopt,
        {Menu::Header{"iCloud"}, Menu::Place{"f1", "Notes"}, Menu::Header{"On My Computer"},
         Menu::Divider{}, reload},
        false}},
      {"an empty selection marks nothing",
       std::nullopt,
       {},
       "",
       false,
       {"Choose\u2026", std::nullopt, {reload}, false}},
  };
  for (const Case& c : cases) {
    // Puts the case's name into a failure message, since the comparison is of whole menus and
    // would not say which row of the table it came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Menu::appleNotes(c.saved, c.groups, c.selected, c.reading), c.expected);
  }
}

}  // namespace
}  // namespace klovi::app
