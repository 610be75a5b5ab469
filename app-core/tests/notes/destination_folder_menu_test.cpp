// The Apple Notes folder menu: what the closed menu says, which folder is
// marked and which rows the open one lists, from the saved place and the
// folders read.
#include "klovi/app/notes/destination_folder_menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace klovi::app {
namespace {

using Menu = DestinationFolderMenu;
using Place = NotesDestinationSetup::SavedPlace;

// The account's id is its name with "-id" added, so "iCloud" becomes "iCloud-id". This differs
// from the "acc" that the folders and the saved place carry, so the expected menus cannot depend
// on those ids matching.
NotesFolderGroup group(std::string account, std::vector<NotesFolderChoice> folders) {
  return {{account + "-id", account}, std::move(folders)};
}

// The path fills both the second and the last value, so a row's expected label is the path as
// given, plus "  (shared)" when the flag is set.
NotesFolderChoice folder(std::string id, std::string path, bool shared = false) {
  return {id, path, "acc", shared, path};
}

TEST(DestinationFolderMenuTest, AppleNotesMenus) {
  // No group below lists "f-saved", so the expected mark shows its source: "f-saved" comes from
  // this saved place, "f2" from the selection.
  const Place saved{"acc", "iCloud", "f-saved", "Meetings", false};
  const Menu::Row reload = Menu::Action::reloadFolders;
  // The four inputs stand in the order appleNotes takes them. The expected menu holds the closed
  // label, the marked id, the open rows and a last flag that equals `reading` in each case.
  struct Case {
    const char* name;
    std::optional<Place> saved;
    std::vector<NotesFolderGroup> groups;
    std::optional<std::string> selected;
    bool reading;
    Menu expected;
  };
  // A divider is expected only where a place stands above it, so a menu with no folders is the
  // reload row alone. Headers depend on how many accounts were read, not on how many have folders:
  // "iCloud" gets one beside an empty "On My Computer", but none when it is the single group. The
  // closed label follows the saved place even when the selection marks another folder: with "f2"
  // selected it stays "Meetings (iCloud)", not "Work / Meetings (iCloud)".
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
      {"two accounts, one empty: a header for the one with folders",
       std::nullopt,
       {group("iCloud", {folder("f1", "Notes")}), group("On My Computer", {})},
       std::nullopt,
       false,
       {"Choose\u2026",
        std::nullopt,
        {Menu::Header{"iCloud"}, Menu::Place{"f1", "Notes"}, Menu::Divider{}, reload},
        false}},
      {"two accounts with folders: each under its name",
       std::nullopt,
       {group("iCloud", {folder("f1", "Notes")}), group("On My Computer", {folder("f2", "Log")})},
       std::nullopt,
       false,
       {"Choose\u2026",
        std::nullopt,
        {Menu::Header{"iCloud"}, Menu::Place{"f1", "Notes"}, Menu::Header{"On My Computer"},
         Menu::Place{"f2", "Log"}, Menu::Divider{}, reload},
        false}},
      {"an empty selection marks nothing",
       std::nullopt,
       {},
       "",
       false,
       {"Choose\u2026", std::nullopt, {reload}, false}},
  };
  // Whole menus are compared, so a change in row order or a stray divider fails as surely as a
  // wrong label. The trace names the failing case, which the shared EXPECT_EQ line could not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Menu::appleNotes(c.saved, c.groups, c.selected, c.reading), c.expected);
  }
}

TEST(DestinationFolderMenuTest, VaultMenus) {
  // The added "~" keeps label and id apart: the row for "/a" must keep "/a" as its id and show
  // "~/a". A menu that swapped the two, or skipped the display function, would fail.
  const auto display = [](const std::string& path) { return "~" + path; };
  const Menu::Row another = Menu::Action::chooseAnotherVault;
  struct Case {
    const char* name;
    std::vector<std::string> found;
    std::optional<std::string> selected;
    // The expected vault menus leave out the fourth value, so they rely on its default, where the
    // Apple Notes cases spell it out.
    Menu expected;
  };
  // The selection decides the label and the mark, and is added to the rows only if the search did
  // not find it. With "/a" found and "/c" selected, the rows are "/a", "/c", divider, action; with
  // "/b" both found and selected, it is not listed twice. An empty string counts as no selection,
  // so it gives neither a row nor a mark.
  const std::vector<Case> cases = {
      {"nothing found or chosen", {}, std::nullopt, {"Choose\u2026", std::nullopt, {another}}},
      {"an empty selection ticks nothing",
       {"/a"},
       "",
       {"Choose\u2026", std::nullopt, {Menu::Place{"/a", "~/a"}, Menu::Divider{}, another}}},
      {"the selection among those found",
       {"/a", "/b"},
       "/b",
       {"~/b",
        "/b",
        {Menu::Place{"/a", "~/a"}, Menu::Place{"/b", "~/b"}, Menu::Divider{}, another}}},
      {"a selection not found is listed last",
       {"/a"},
       "/c",
       {"~/c",
        "/c",
        {Menu::Place{"/a", "~/a"}, Menu::Place{"/c", "~/c"}, Menu::Divider{}, another}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Menu::vaults(c.found, c.selected, display), c.expected);
  }
}

TEST(DestinationFolderMenuTest, NotionPageMenusAndLabels) {
  const Menu::Row page = Menu::Action::chooseAnotherPage;
  const Menu::Row disconnect = Menu::Action::disconnectNotion;
  // The page title serves as both id and label, so the closed text, the mark and the single place
  // row are all "Minutes".
  EXPECT_EQ(Menu::notion("Minutes"),
            (Menu{"Minutes",
                  "Minutes",
                  {Menu::Place{"Minutes", "Minutes"}, Menu::Divider{}, page, disconnect}}));
  // An empty title gives the same menu as none at all. Both actions stay, including the
  // disconnect, and the divider goes because no place stands above it.
  EXPECT_EQ(Menu::notion(""), (Menu{"Choose\u2026", std::nullopt, {page, disconnect}}));
  EXPECT_EQ(Menu::notion(std::nullopt), (Menu{"Choose\u2026", std::nullopt, {page, disconnect}}));

  // The label takes the folder's full path and puts the account's name, not its id "a", in
  // brackets.
  EXPECT_EQ(Menu::closedLabel(folder("f", "Work / Meetings"), {"a", "iCloud"}),
            "Work / Meetings (iCloud)");
  const std::pair<Menu::Action, const char*> titles[] = {
      {Menu::Action::chooseAnotherVault, "Choose another vault\u2026"},
      {Menu::Action::reloadFolders, "Reload folders"},
      {Menu::Action::chooseAnotherPage, "Choose another page\u2026"},
      {Menu::Action::disconnectNotion, "Disconnect Notion"},
  };
  for (const auto& [action, title] : titles) EXPECT_EQ(Menu::title(action), title);
}

}  // namespace
}  // namespace klovi::app
