// The "Change destination" sheet over real destinations and settings files
// in a temporary home and the real klovi-notes-helper on a Notes store of
// the test's own: Apple Notes set up in the card and saved as the meeting
// destination (the host's follow-up run once, the sheet closed), a refused
// save shown at the trailing edge with both files untouched, and Cancel
// writing nothing.
#include "klovi/gui/destinations/destination_switch_sheet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>

#include "destinations_world.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/destinations/apple_notes_card.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/temp_dir.h"
#include "screen_driving.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using Consent = platform::NotesStore::Consent;
using Kind = core::NotesSetupStage::Kind;
using Model = core::DestinationsModel;
using World = klovi::gui::testing::DestinationsWorld;
using testing::choose;
using testing::click;
using testing::readAloud;
using testing::shown;

constexpr int kGuardMs = 30000;

class DestinationSwitchSheetTest : public ::testing::Test {
 protected:
  DestinationSwitchSheetTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    auto& store = world_.notes();
    icloud_ = store.addAccount("iCloud").value();
    meetings_ = store.addFolder(icloud_.id, icloud_.id, "Meetings").value();
    (void)store.addFolder(icloud_.id, icloud_.id, "Personal").value();
    (void)store.setConsent(Consent::granted);
    walkthrough_ = world_.step();
    notes_ = world_.notesSetup();
    // What the walkthrough had staged, which a save clears.
    walkthrough_->selectedKind = core::DestinationStep::Kind::obsidian;
  }

  DestinationSwitchSheet& sheet() {
    DestinationSwitchSheet::Host host;
    host.afterSave = [this](std::function<void()> done) {
      ++followUps_;
      done();
    };
    host.staged = [this] { ++staged_; };
    sheet_ = new DestinationSwitchSheet(
        DestinationSwitchSheet::Parts{model_, *walkthrough_, *notes_, nullptr, world_.sys(),
                                      world_.refusals(), uiClock_, host},
        &window_);
    QObject::connect(sheet_, &DestinationSwitchSheet::saved,
                     [this](bool written) { saves_.push_back(written); });
    QObject::connect(sheet_, &QDialog::finished,
                     [this](int result) { results_.push_back(result); });
    klovi::gui::testing::showAndExpose(&window_);
    sheet_->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet_));
    return *sheet_;
  }
  // Apple Notes walked to the Meetings folder in the card.
  void chooseMeetings() {
    click(shown(sheet_, "Set up Apple Notes"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes_->stage().kind == Kind::browsing; }, kGuardMs));
    choose(shown<QComboBox>(sheet_, "Account"), "iCloud");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notes_->folders().empty(); }, kGuardMs));
    choose(shown<QComboBox>(sheet_, "Folder"), "Meetings");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet_->canSave(); }, kGuardMs));
  }
  std::string files() {
    return World::read(world_.destinationsPath()) + "\n---\n" + World::read(world_.settingsPath());
  }

  klovi::testing::TempDir dir_;
  World world_;
  klovi::gui::testing::WorldDestinations destinations_{world_};
  core::UserDefaults& defaults_ = destinations_.defaults;
  Model& model_ = destinations_.model;
  platform::NotesStore::Account icloud_;
  platform::NotesStore::Folder meetings_;
  std::unique_ptr<core::DestinationStep> walkthrough_;
  std::unique_ptr<core::NotesDestinationSetup> notes_;
  kit::ManualUiClock uiClock_;
  QWidget window_;
  DestinationSwitchSheet* sheet_ = nullptr;
  std::vector<bool> saves_;
  std::vector<int> results_;
  int followUps_ = 0;
  int staged_ = 0;
};

// A blank step: Save waits for a complete Apple Notes place; pressed
// twice it saves once, the walkthrough's staging is cleared, the host's
// follow-up runs once and the sheet closes.
TEST_F(DestinationSwitchSheetTest, SavesAppleNotesAsTheDestinationOnceAndCloses) {
  DestinationSwitchSheet& s = sheet();
  EXPECT_TRUE(readAloud(sheet_).contains("Change destination"));
  auto* save = shown<QPushButton>(sheet_, "Save");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());
  chooseMeetings();
  EXPECT_GE(staged_, 1);
  EXPECT_TRUE(save->isEnabled());
  click(save);
  click(save);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !results_.empty(); }, kGuardMs));
  EXPECT_EQ(saves_, std::vector<bool>{true});
  EXPECT_EQ(results_, std::vector<int>{QDialog::Accepted});
  EXPECT_EQ(followUps_, 1);
  const std::string store = World::read(world_.destinationsPath());
  EXPECT_NE(store.find("\"apple_notes\""), std::string::npos);
  EXPECT_NE(store.find(meetings_.id), std::string::npos);
  EXPECT_EQ(walkthrough_->selectedKind, std::nullopt);
  EXPECT_EQ(s.commitController().message(), std::nullopt);
}

// A recording still being processed: the sentence at the trailing edge,
// the sheet open, both files as they were; once the pipeline is done the
// next Save goes through.
TEST_F(DestinationSwitchSheetTest, ARefusedSaveKeepsTheSheetOpenAndTheFilesUntouched) {
  const std::string before = files();
  sheet();
  chooseMeetings();
  World::write(world_.stateDir() + "/pipeline-status",
               "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
  click(shown(sheet_, "Save"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves_.size() == 1; }, kGuardMs));
  EXPECT_EQ(saves_, std::vector<bool>{false});
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(readAloud(sheet_).contains(
      "A recording is still being processed. Its note lands in your current destination. Try "
      "again in a moment."));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(followUps_, 0);

  std::filesystem::remove(world_.stateDir() + "/pipeline-status");
  click(shown(sheet_, "Save"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !results_.empty(); }, kGuardMs));
  EXPECT_EQ(saves_, (std::vector<bool>{false, true}));
  EXPECT_NE(files(), before);
}

// Return on the card's info button opens its hint, and Save, though it
// could save, is not pressed: nothing is written and the sheet stays.
TEST_F(DestinationSwitchSheetTest, ReturnOnAnInfoButtonOpensItsHintAndSavesNothing) {
  const std::string before = files();
  sheet();
  chooseMeetings();
  auto* info = shown<kit::InfoHint>(sheet_, "Info");
  ASSERT_NE(info, nullptr);
  info->setFocus(Qt::TabFocusReason);
  QTest::keyClick(info, Qt::Key_Return);
  EXPECT_NE(info->panel(), nullptr);
  EXPECT_TRUE(saves_.empty());
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(sheet_->isVisible());
  EXPECT_EQ(files(), before);
}

// Cancel with a complete choice staged writes nothing and closes, clicked
// or given Return while it has the keyboard.
class DestinationSwitchCancelTest : public DestinationSwitchSheetTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(DestinationSwitchCancelTest, CancelLeavesEveryFileUntouched) {
  const std::string before = files();
  sheet();
  chooseMeetings();
  auto* cancel = shown<QPushButton>(sheet_, "Cancel");
  ASSERT_NE(cancel, nullptr);
  if (GetParam()) {
    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_Return);
  } else {
    click(cancel);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !results_.empty(); }, kGuardMs));
  EXPECT_EQ(results_, std::vector<int>{QDialog::Rejected});
  EXPECT_TRUE(saves_.empty());
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(std::filesystem::exists(world_.destinationsPath()));
  EXPECT_EQ(walkthrough_->selectedKind, core::DestinationStep::Kind::obsidian);
}

INSTANTIATE_TEST_SUITE_P(ClickedOrReturn, DestinationSwitchCancelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ReturnOnFocus") : std::string("Click");
                         });

}  // namespace
}  // namespace klovi::gui::destinations
