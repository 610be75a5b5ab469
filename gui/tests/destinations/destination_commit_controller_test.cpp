// One destination save at a time, over real destinations and settings
// files in a temporary home: a complete choice saved once however often
// it is pressed, and the refused saves (a recording still being processed,
// a file name pattern that cannot work, a folder gone since it was chosen)
// each showing its sentence and leaving both files byte for byte.
#include "klovi/gui/destinations/destination_commit_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "destinations_world.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using Model = core::DestinationsModel;
using Mode = core::DestinationStep::FolderMode;

// The limit for each wait on a save. QTest::qWaitFor returns as soon as its condition holds, so a
// passing run does not spend this time; it is used up when a save never ends.
constexpr int kGuardMs = 30000;

// Member order matters here: world_ is built on dir_'s path, destinations_ on world_, and the two
// references bind to parts of destinations_, so each must be declared after what it uses.
// Destruction runs the other way, so the controller and the step go before the world and its
// folder.
class DestinationCommitControllerTest : public ::testing::Test {
 protected:
  DestinationCommitControllerTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    folder_ = world_.home() + "/Meeting notes";
    // The folder has to exist on disk, since a save into a missing one is refused with "That
    // folder doesn't exist".
    std::filesystem::create_directories(folder_);
    step_ = world_.step();
  }

  // The Markdown folder choice as the picker stages it.
  void stageFolder(const std::string& folder, const std::string& pattern = "{date} {title}") {
    // Staging just fills in the step's fields. Nothing reaches the model or the files until a
    // commit takes a draft from them, so a test can change the disk between the two.
    step_->selectedKind = core::DestinationStep::Kind::markdownFolder;
    step_->selectedFolder = folder;
    step_->folderMode = Mode::create;
    step_->filenamePattern = pattern;
  }
  klovi::testing::TempDir dir_;
  testing::DestinationsWorld world_;
  klovi::gui::testing::WorldDestinations destinations_{world_};
  core::UserDefaults& defaults_ = destinations_.defaults;
  Model& model_ = destinations_.model;
  std::string folder_;
  std::unique_ptr<core::DestinationStep> step_;
  DestinationCommitController controller_;
};

TEST_F(DestinationCommitControllerTest, ACompleteChoiceIsSavedOnceHoweverOftenItIsPressed) {
  stageFolder(folder_);
  std::vector<bool> answers;
  // A press has two results: the returned bool says whether a save started, and the callback later
  // says whether it succeeded. The callback writes to the local answers, so the test has to wait
  // for the save before it returns.
  const auto press = [&] {
    return controller_.commit(*step_, model_, world_.sys(), nullptr,
                              [&](bool saved) { answers.push_back(saved); });
  };
  EXPECT_TRUE(press());
  // The event loop has not run since the press, so the save is still open here. Both a second
  // commit and a bare begin() must be turned away while it is.
  EXPECT_TRUE(controller_.committing());
  EXPECT_FALSE(press());
  EXPECT_FALSE(controller_.begin());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_.committing(); }, kGuardMs));
  // One entry for two presses: the refused press must not call its callback, neither now nor when
  // the first save ends.
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(controller_.message(), std::nullopt);
  ASSERT_TRUE(model_.currentSummary().has_value());
  EXPECT_EQ(model_.currentSummary()->connectorId, "markdown_folder");
  EXPECT_EQ(model_.currentSummary()->path, folder_);
  // The whole file is compared, so a second export line would fail too. The folder name contains a
  // space, which the quotes keep inside the value.
  EXPECT_EQ(testing::DestinationsWorld::read(world_.settingsPath()),
            "export KLOVI_NOTES_DIR=\"" + folder_ + "\"\n");
  // The save is over: the next press may start one.
  EXPECT_TRUE(controller_.begin());
}

// An incomplete choice starts nothing: no draft, no save, no message.
TEST_F(DestinationCommitControllerTest, AnIncompleteChoiceStartsNothing) {
  // A kind without a folder is what makes the choice incomplete; commit answers false at once, so
  // there is no event loop to wait for.
  step_->selectedKind = core::DestinationStep::Kind::markdownFolder;
  EXPECT_FALSE(controller_.commit(*step_, model_, world_.sys(), nullptr, {}));
  EXPECT_FALSE(controller_.committing());
  EXPECT_EQ(controller_.message(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(world_.destinationsPath()));
}

TEST_F(DestinationCommitControllerTest, ARefusedSaveShowsItsSentenceAndLeavesBothFilesAsTheyWere) {
  // What an earlier save wrote: another folder in force.
  const std::string earlier = world_.home() + "/Earlier";
  std::filesystem::create_directories(earlier);
  stageFolder(earlier);
  ASSERT_TRUE(controller_.commit(*step_, model_, world_.sys(), nullptr, {}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_.committing(); }, kGuardMs));
  ASSERT_EQ(controller_.message(), std::nullopt);
  const std::string store = testing::DestinationsWorld::read(world_.destinationsPath());
  const std::string settings = testing::DestinationsWorld::read(world_.settingsPath());
  // Without this check, two empty reads would compare equal below and the unchanged-file tests
  // would prove nothing.
  ASSERT_FALSE(store.empty());

  const std::string gone = world_.home() + "/Gone";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string sentence;
  } cases[] = {
      {"a recording still being processed",
       [&] {
         stageFolder(folder_);
         // The pid is this test's own, so the status names a process that is really running during
         // the save.
         testing::DestinationsWorld::write(
             world_.stateDir() + "/pipeline-status",
             "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
       },
       [&] { std::filesystem::remove(world_.stateDir() + "/pipeline-status"); },
       "A recording is still being processed. Its note lands in your current destination. Try "
       "again in a moment."},
      {"a pattern that cannot work", [&] { stageFolder(folder_, "{date"); }, [] {},
       "That filename pattern won't work: filename_pattern has an unmatched '{'"},
      {"a folder gone since it was chosen",
       [&] {
         std::filesystem::create_directories(gone);
         stageFolder(gone);
         std::filesystem::remove(gone);
       },
       [] {}, "That folder doesn't exist: " + gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // A new controller for each case keeps one refusal's message from passing for the next one's.
    // The step and model are shared, so each arrange stages its whole choice again.
    DestinationCommitController controller;
    std::vector<bool> answers;
    // True even though the save will be refused: these refusals come after the start, through the
    // callback's false and the message.
    ASSERT_TRUE(controller.commit(*step_, model_, world_.sys(), nullptr,
                                  [&](bool saved) { answers.push_back(saved); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, kGuardMs));
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(controller.committing());
    EXPECT_EQ(controller.message(), std::optional<std::string>(c.sentence));
    EXPECT_EQ(testing::DestinationsWorld::read(world_.destinationsPath()), store);
    EXPECT_EQ(testing::DestinationsWorld::read(world_.settingsPath()), settings);
    // Runs before the next case is arranged; the status file left in place would still be there
    // for the pattern case.
    c.undo();
  }
  // The message stays until the next press, which clears it as it begins.
  ASSERT_TRUE(controller_.commit(*step_, model_, world_.sys(), nullptr, {}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_.committing(); }, kGuardMs));
  ASSERT_TRUE(controller_.message().has_value());
  // The step still holds the removed folder from the last case, so the commit above left a
  // message. Calling begin() by itself shows that the clearing belongs to the start of a save, not
  // to its result.
  ASSERT_TRUE(controller_.begin());
  EXPECT_EQ(controller_.message(), std::nullopt);
  // begin() has already claimed the save, so run() is called directly; commit would be turned away
  // here. The draft can be dereferenced because the staged choice is complete, even though its
  // folder is gone.
  controller_.run(*model_.captureDraft(*step_), model_, world_.sys(), nullptr, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_.committing(); }, kGuardMs));
  EXPECT_EQ(controller_.message(),
            std::optional<std::string>("That folder doesn't exist: " + gone));
}

// The sentence a refusal shows: its own, or the product's when it has none.
TEST_F(DestinationCommitControllerTest, ARefusalWithoutItsOwnSentenceSaysKloviCouldNotSave) {
  using Error = std::variant<Model::Refusal, core::DestinationStep::CommitError>;
  // Both alternatives of the variant are covered. The last case casts 999 to a kind and gives an
  // empty text, so describe() has nothing specific to show and must fall back to the general
  // sentence.
  const struct {
    Error error;
    std::string sentence;
  } cases[] = {
      {Model::Refusal::commitInFlight,
       "Klovi is still saving your last destination change. Try again in a moment."},
      {core::DestinationStep::CommitError{core::DestinationStep::Cancelled{}},
       "The destination change was cancelled."},
      {core::DestinationStep::CommitError{
           core::DestinationError(static_cast<core::DestinationError::Kind>(999), "")},
       "Klovi couldn't save that destination."},
  };
  for (const auto& c : cases) EXPECT_EQ(DestinationCommitController::describe(c.error), c.sentence);
}

TEST_F(DestinationCommitControllerTest, ClearingAStepsStagingLeavesItAsNew) {
  // Every field checked below is first moved off its starting value, so one that the clearing
  // forgot would show: append must return to create, and "Team.md" to "Meetings.md".
  step_->selectedKind = core::DestinationStep::Kind::appleNotes;
  step_->vault.selectedVault = "/v";
  step_->selectedFolder = folder_;
  step_->folderMode = Mode::append;
  step_->filenamePattern = "{title}";
  step_->appendNoteName = "Team.md";
  step_->notesSelection =
      core::DestinationStep::NotesSelection{"a", "iCloud", "f", "Work", false, "note", "Inbox"};
  step_->notionSelection =
      core::DestinationStep::NotionSelection{"w", "Acme", "p", "Page", "d", "weekly", ""};
  DestinationCommitController::clearWizardStepStaging(*step_);
  EXPECT_EQ(step_->selectedKind, std::nullopt);
  EXPECT_EQ(step_->vault.selectedVault, std::nullopt);
  EXPECT_EQ(step_->selectedFolder, std::nullopt);
  EXPECT_EQ(step_->folderMode, Mode::create);
  // The step's own default pattern, which differs from the "{date} {title}" that stageFolder uses
  // when given none.
  EXPECT_EQ(step_->filenamePattern, "{date} {time} {title}");
  EXPECT_EQ(step_->appendNoteName, "Meetings.md");
  EXPECT_EQ(step_->notesSelection, std::nullopt);
  EXPECT_EQ(step_->notionSelection, std::nullopt);
}

}  // namespace
}  // namespace klovi::gui::destinations
