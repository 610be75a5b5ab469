// The General tab's destination section over real destinations and
// settings files, Obsidian's vault list and the Notes store in a temporary
// home: the seeding without a saved destination, each complete change of
// kind, place or naming saved once (both files rewritten, the host's
// follow-up run once), a refused change leaving both files byte for byte
// with its sentence under the rows, and the section's lines that are plain
// functions of what it reads.
#include "klovi/gui/destinations/destination_section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "destinations_world.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/temp_dir.h"
#include "screen_driving.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using Kind = core::DestinationStep::Kind;
using Model = core::DestinationsModel;
using World = klovi::gui::testing::DestinationsWorld;
using testing::choose;
using testing::chooseInPanel;
using testing::click;
using testing::findByAccessibleName;
using testing::host;
using testing::readAloud;
using testing::shown;
using testing::type;

constexpr int kGuardMs = 30000;

class DestinationSectionTest : public ::testing::Test {
 protected:
  DestinationSectionTest()
      : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY),
        defaults_(world_.sys().fs, world_.home() + "/.config/klovi/user-defaults.json"),
        model_(
            world_.env(), world_.variables(),
            Model::Seams{world_.sys().fs, world_.sys().env, world_.sys().clock,
                         platform::TimeZone::utc(), world_.refusals()},
            [] { return std::optional<Model::OutboxSnapshot>(Model::OutboxSnapshot{}); },
            &defaults_) {
    walkthrough_ = world_.step();
    notes_ = world_.notesSetup();
  }

  DestinationSection& section() {
    DestinationSection::Host hostCalls;
    hostCalls.afterSave = [this](std::function<void()> done) {
      ++followUps_;
      done();
    };
    hostCalls.switchSheetShown = [this] { return sheetShown_; };
    hostCalls.openSwitchSheet = [this] { ++sheetsAsked_; };
    section_ = new DestinationSection(DestinationSection::Parts{
        model_, *walkthrough_, *notes_, nullptr, nullptr, world_.sys(), world_.refusals(),
        &defaults_, platform::TimeZone::utc(), hints_, uiClock_, hostCalls});
    QObject::connect(section_, &DestinationSection::saved,
                     [this](bool written) { saves_.push_back(written); });
    host(window_, section_);
    return *section_;
  }
  bool savesAre(std::vector<bool> expected) {
    return QTest::qWaitFor([&] { return saves_ == expected; }, kGuardMs);
  }
  std::string files() {
    return World::read(world_.destinationsPath()) + "\n---\n" + World::read(world_.settingsPath());
  }
  // Presses the vault menu and picks `title` once it shows.
  bool pickVault(FolderMenuControl* control, const QString& title) {
    bool opened = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QMenu* menu = control->menu();
      if (!menu || !menu->isVisible()) return;
      poll.stop();
      opened = true;
      for (QAction* item : menu->actions()) {
        if (item->text() != title) continue;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        return;
      }
      ADD_FAILURE() << "no item " << title.toStdString();
      menu->hide();
    });
    poll.start();
    click(control);
    poll.stop();
    return opened;
  }
  FolderMenuControl* vaultMenu() {
    for (auto* control : window_.findChildren<FolderMenuControl*>()) {
      if (control->isVisible()) return control;
    }
    ADD_FAILURE() << "no folder menu on screen";
    return nullptr;
  }

  klovi::testing::TempDir dir_;
  World world_;
  core::UserDefaults defaults_;
  Model model_;
  std::unique_ptr<core::DestinationStep> walkthrough_;
  std::unique_ptr<core::NotesDestinationSetup> notes_;
  kit::ManualUiClock uiClock_;
  kit::InfoHintPresenter hints_{uiClock_};
  QWidget window_;
  DestinationSection* section_ = nullptr;
  std::vector<bool> saves_;
  int followUps_ = 0;
  int sheetsAsked_ = 0;
  bool sheetShown_ = false;
};

// Nothing saved and no vault: the section opens on "Markdown folder" with
// only "Choose folder…", staging nothing, writing nothing; "Not set up
// yet." with the check's answer.
TEST_F(DestinationSectionTest, WithNothingSavedAndNoVaultItOpensOnAMarkdownFolder) {
  DestinationSection& s = section();
  EXPECT_EQ(s.kind(), Kind::markdownFolder);
  EXPECT_FALSE(s.isStaged());
  EXPECT_EQ(shown<QComboBox>(&window_, "Save to")->currentText(), "Markdown folder");
  EXPECT_NE(shown(&window_, QString::fromUtf8("Choose folder\u2026")), nullptr);
  EXPECT_FALSE(findByAccessibleName(&window_, "For each meeting")->isVisible());
  // Without a destinations file the meeting destination resolves to an
  // Obsidian vault that is not there: a kind not saved yet needs work.
  EXPECT_EQ(s.markShown(), std::optional<kit::StepOutcome>(kit::StepOutcome::NeedsWork));
  s.setOutcome(core::StepOutcome::needsWork());
  EXPECT_TRUE(readAloud(&window_).contains("Not set up yet."));
  EXPECT_FALSE(std::filesystem::exists(world_.destinationsPath()));
  EXPECT_TRUE(saves_.empty());
}

// A vault, then a folder, then its naming: each complete change is saved
// once, rewriting the destinations and settings files, and the host's
// follow-up (the record strip, the outbox count) runs once per save.
TEST_F(DestinationSectionTest, EachCompleteChangeIsSavedOnceAndRewritesBothFiles) {
  const std::string work = world_.makeVault("Work");
  const std::string home = world_.makeVault("Home");
  world_.listVaults({{work, 1767000300, true}, {home, 1767000100, false}});
  DestinationSection& s = section();
  EXPECT_EQ(s.kind(), Kind::obsidian);
  EXPECT_EQ(s.selectedVault(), std::optional<std::string>(work));
  EXPECT_FALSE(std::filesystem::exists(world_.destinationsPath()));

  ASSERT_TRUE(pickVault(vaultMenu(), "~/Vaults/Home"));
  ASSERT_TRUE(savesAre({true}));
  EXPECT_EQ(followUps_, 1);
  EXPECT_NE(World::read(world_.destinationsPath()).find("\"obsidian\""), std::string::npos);
  EXPECT_NE(World::read(world_.destinationsPath()).find(home), std::string::npos);
  EXPECT_NE(World::read(world_.settingsPath()).find(home), std::string::npos);
  EXPECT_FALSE(s.isStaged());
  EXPECT_EQ(walkthrough_->selectedKind, std::nullopt);

  // To a Markdown folder: the kind alone is not complete; the folder is.
  const std::string notes = world_.home() + "/Meeting notes";
  std::filesystem::create_directories(notes);
  choose(shown<QComboBox>(&window_, "Save to"), "Markdown folder");
  EXPECT_EQ(saves_.size(), 1u);
  click(shown(&window_, QString::fromUtf8("Choose folder\u2026")));
  chooseInPanel(s.openPanel(), notes);
  ASSERT_TRUE(savesAre({true, true}));
  EXPECT_EQ(World::read(world_.settingsPath()), "export KLOVI_NOTES_DIR=\"" + notes + "\"\n");
  EXPECT_NE(World::read(world_.destinationsPath()).find("\"markdown_folder\""), std::string::npos);

  // The naming: a typed pattern is staged per keystroke, saved on commit;
  // one that cannot work shows its problem and is never saved.
  auto* pattern = shown<QLineEdit>(&window_, "Note name pattern");
  ASSERT_NE(pattern, nullptr);
  EXPECT_TRUE(readAloud(&window_).join("\n").contains("Preview: "));
  pattern->clear();
  type(pattern, "{title");
  EXPECT_TRUE(s.isStaged());
  QTest::keyClick(pattern, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(saves_.size(), 2u);
  EXPECT_FALSE(readAloud(&window_).join("\n").contains("Preview: "));
  pattern->clear();
  type(pattern, "{date} {title}");
  QTest::keyClick(pattern, Qt::Key_Return);
  ASSERT_TRUE(savesAre({true, true, true}));
  EXPECT_NE(World::read(world_.destinationsPath()).find("{date} {title}"), std::string::npos);

  // Appending to one note is complete with the default name: saved at once.
  choose(shown<QComboBox>(&window_, "For each meeting"), "Append to one note");
  ASSERT_TRUE(savesAre({true, true, true, true}));
  EXPECT_NE(World::read(world_.destinationsPath()).find("Meetings.md"), std::string::npos);
  EXPECT_EQ(followUps_, 4);
}

// A recording still being processed refuses the save: the sentence shows
// under the rows, both files stay byte for byte, the saved vault shows
// again and nothing is staged.
TEST_F(DestinationSectionTest, ARefusedChangeLeavesBothFilesByteForByte) {
  const std::string work = world_.makeVault("Work");
  const std::string home = world_.makeVault("Home");
  world_.listVaults({{work, 1767000300, true}, {home, 1767000100, false}});
  section();
  ASSERT_TRUE(pickVault(vaultMenu(), "~/Vaults/Work"));
  ASSERT_TRUE(savesAre({true}));
  const std::string before = files();

  World::write(world_.stateDir() + "/pipeline-status",
               "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
  ASSERT_TRUE(pickVault(vaultMenu(), "~/Vaults/Home"));
  ASSERT_TRUE(savesAre({true, false}));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(followUps_, 1);
  const QString sentence = QString::fromUtf8(
      "A recording is still being processed. Its note lands in your current destination. Try "
      "again in a moment.");
  EXPECT_TRUE(readAloud(&window_).contains(sentence));
  EXPECT_EQ(section_->selectedVault(), std::optional<std::string>(work));
  EXPECT_FALSE(section_->isStaged());

  // The next change clears the sentence and, the pipeline done, is saved.
  std::filesystem::remove(world_.stateDir() + "/pipeline-status");
  ASSERT_TRUE(pickVault(vaultMenu(), "~/Vaults/Home"));
  ASSERT_TRUE(savesAre({true, false, true}));
  EXPECT_FALSE(readAloud(&window_).contains(sentence));
  EXPECT_NE(files(), before);
}

// While the "Change destination" sheet is shown the section saves
// nothing; Apple Notes without a place asks the host for that sheet.
TEST_F(DestinationSectionTest, NothingIsSavedWhileTheSwitchSheetIsShown) {
  const std::string work = world_.makeVault("Work");
  const std::string home = world_.makeVault("Home");
  world_.listVaults({{work, 1767000300, true}, {home, 1767000100, false}});
  ASSERT_TRUE(world_.notes().setConsent(platform::NotesStore::Consent::denied));
  section();
  sheetShown_ = true;
  ASSERT_TRUE(pickVault(vaultMenu(), "~/Vaults/Home"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(saves_.empty());
  EXPECT_FALSE(std::filesystem::exists(world_.destinationsPath()));
  section_->switchSheetClosed();
  EXPECT_FALSE(section_->isStaged());
  sheetShown_ = false;

  choose(shown<QComboBox>(&window_, "Save to"), "Apple Notes");
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheetsAsked_ == 1; }, kGuardMs));
  EXPECT_TRUE(saves_.empty());
}

// The owed notes' line, from a table of readings.
TEST(DestinationSectionLinesTest, TheLeftBehindLineCountsAndNamesThePlace) {
  using State = DestinationSection::LeftBehindRowState;
  using LeftBehind = DestinationSection::LeftBehind;
  core::MeetingDestinationSummary notes;
  notes.connectorId = "apple_notes";
  notes.profileId = "notes";
  core::MeetingDestinationSummary folder;
  folder.connectorId = "markdown_folder";
  folder.profileId = "folder";
  folder.path = "/home/u/Old notes";
  const std::vector<core::DestinationSummary> profiles{core::DestinationSummary{notes, false},
                                                       core::DestinationSummary{folder, false}};
  const struct {
    State state;
    std::optional<std::string> line;
  } cases[] = {
      {State{}, std::nullopt},
      {State{}.advanced(std::nullopt),
       "Klovi couldn't check what's still waiting to be delivered."},
      {State::known(LeftBehind{0, std::nullopt}), std::nullopt},
      {State::known(LeftBehind{1, "notes"}), "1 note is still going to Apple Notes."},
      {State::known(LeftBehind{2, "folder"}), "2 notes are still going to ~/Old notes."},
      {State::known(LeftBehind{3, std::nullopt}),
       "3 notes are still going to destinations you've left."},
      {State::known(LeftBehind{1, "gone"}), "1 note is still going to destinations you've left."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DestinationSection::leftBehindLine(c.state, profiles, "/home/u"), c.line);
  }
}

TEST(DestinationSectionLinesTest, QuickNotesDivergeWhenTheirFirstRoutesNameOtherProfiles) {
  using Route = core::CaptureRoute;
  const auto route = [](std::string key, std::optional<std::string> profile) {
    Route r;
    r.key = std::move(key);
    r.profileId = std::move(profile);
    return r;
  };
  EXPECT_FALSE(DestinationSection::quickNoteRouteDiverges({}));
  EXPECT_FALSE(DestinationSection::quickNoteRouteDiverges(
      {route("meeting", "a"), route("quick-note", "a"), route("quick-note", "b")}));
  EXPECT_TRUE(DestinationSection::quickNoteRouteDiverges(
      {route("meeting", "a"), route("quick-note", "b")}));
  EXPECT_TRUE(DestinationSection::quickNoteRouteDiverges({route("meeting", "a")}));
  EXPECT_FALSE(DestinationSection::quickNoteRouteDiverges(
      {route("meeting", std::nullopt), route("quick-note", std::nullopt)}));
}

}  // namespace
}  // namespace klovi::gui::destinations
