// The destination picker's listings through the real helper, and the
// display paths built from the flat folder list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_folder_path.h"
#include "notes_fixture.h"

namespace klovi::app {
namespace {

using testing::offMain;
using Map = std::map<std::string, std::string>;

// Lists accounts and folders through the automation under test, against the accounts and folders
// the fixture holds. The executor is kept beside the automation so that a test can ask whether a
// helper was started at all.
class NotesListingTest : public testing::NotesFixture {
 public:
  void SetUp() override { grantAccess(); }
  // Declared before notes_, which is built from it: members are initialised in the order of their
  // declaration.
  std::shared_ptr<NotesHelperExecutor> executor_ = executor();
  AppleEventsNotesAutomation notes_{executor_};
};

TEST_F(NotesListingTest, FoldersComeWithTheirPathsAndAnEmptyAccountListsNone) {
  // A folder whose parent is the account's own id is at the top level, so its display path is its
  // bare name.
  auto work = user().addFolder(account().id, account().id, "Work");
  auto meetings = user().addFolder(account().id, work->id, "Meetings");
  auto quarters = user().addFolder(account().id, work->id, "Q1/Q2", true);
  auto empty = user().addAccount("Empty");
  ASSERT_TRUE(work && meetings && quarters && empty);

  auto accounts = offMain([&] { return notes_.listAccounts(); });
  ASSERT_TRUE(accounts) << accounts.error().message;
  // The fixture's own account comes first, then the one added above.
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[1], (NotesAccountChoice{empty->id, "Empty"}));

  auto folders = offMain([&] { return notes_.listFolders(account().id); });
  ASSERT_TRUE(folders) << folders.error().message;
  std::vector<std::string> paths;
  for (const auto& folder : *folders) paths.push_back(folder.displayPath);
  // "Notes" is already in the fixture's account. The slash inside "Q1/Q2" gets a backslash, which
  // tells it from the " / " between folders.
  EXPECT_THAT(paths, ::testing::ElementsAre("Notes", "Work", "Work / Meetings", "Work / Q1\\/Q2"));
  EXPECT_TRUE(folders->back().shared);

  auto none = offMain([&] { return notes_.listFolders(empty->id); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(NotesListingTest, NoAccountChosenSendsNothing) {
  auto refused = offMain([&] { return notes_.listFolders(""); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().errorClass, delivery::DeliveryErrorClass::config);
  EXPECT_EQ(refused.error().message, "no Apple Notes account was chosen");
  // No process id means the refusal came before a helper was launched.
  EXPECT_FALSE(executor_->helperPid());
}

TEST(NotesFolderPathTest, PathsEscapeSlashesAndStopOnCycles) {
  const Map names = {{"w", "Work"}, {"m", "Meetings"}, {"b", "a\\b"}, {"x", "X"}, {"y", "Y"}};
  // "acc" has no name in the map, so the climb from "w" ends there. "x" and "y" are each other's
  // parent: climbing from "x" adds "Y" and stops when "x" would come again, giving "Y / X".
  const Map parents = {{"w", "acc"}, {"m", "w"}, {"b", "m"}, {"x", "y"}, {"y", "x"}};
  const auto all = NotesFolderPath::displayAll(names, parents);
  EXPECT_EQ(all.at("w"), "Work");
  EXPECT_EQ(all.at("m"), "Work / Meetings");
  EXPECT_EQ(all.at("b"), "Work / Meetings / a\\\\b");
  EXPECT_EQ(all.at("x"), "Y / X");
  EXPECT_EQ(all.at("y"), "X / Y");
  // The single lookup must agree with the bulk one for each folder, the cyclic pair included; an
  // unknown id gives an empty path.
  for (const auto& [id, path] : all) EXPECT_EQ(NotesFolderPath::display(id, names, parents), path);
  EXPECT_EQ(NotesFolderPath::display("gone", names, parents), "");
}

}  // namespace
}  // namespace klovi::app
