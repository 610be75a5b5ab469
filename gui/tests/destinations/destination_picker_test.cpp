// The destination picker over real files in a temporary home: Obsidian's
// own vault list and vault folders, the settings file and the destinations
// file; the open panel is Qt's own, driven as a person drives it. The
// picker stages into the step it is given and hands the step's Continue
// state on; it writes no file.
#include "klovi/gui/destinations/destination_picker.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "destinations_world.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"
#include "screen_driving.h"
#include "support/shell_home.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using Kind = core::DestinationStep::Kind;
using Mode = core::DestinationStep::FolderMode;
using World = klovi::gui::testing::DestinationsWorld;
using testing::chooseInPanel;
using testing::click;
using testing::findByAccessibleName;
using testing::host;
using testing::readAloud;
using testing::shown;
using testing::type;

constexpr int kGuardMs = 30000;

// 09:05 on 4 March 2026, UTC.
const auto kMorning = std::chrono::system_clock::time_point(std::chrono::seconds(1772615100));

bool checked(QWidget* choice) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(choice);
  return a && a->state().checked;
}

class DestinationPickerTest : public ::testing::Test {
 protected:
  DestinationPickerTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    notes_ = world_.notesSetup();
  }
  DestinationPicker& picker(core::DestinationStep& step) {
    picker_ = new DestinationPicker(DestinationPicker::Parts{
        step, *notes_, nullptr, [this](bool on) { continues_.push_back(on); }, world_.sys().fs,
        clock_, platform::TimeZone::utc(), hints_, uiClock_});
    host(window_, picker_);
    return *picker_;
  }
  std::vector<std::string> twoVaults() {
    const std::string work = world_.makeVault("Work");
    const std::string home = world_.makeVault("Home");
    world_.listVaults({{home, 1767000300, false}, {work, 1767000100, true}});
    return {home, work};
  }

  klovi::testing::TempDir dir_;
  World world_;
  std::unique_ptr<core::NotesDestinationSetup> notes_;
  platform::ManualClock clock_{kMorning};
  kit::ManualUiClock uiClock_;
  kit::InfoHintPresenter hints_{uiClock_};
  QWidget window_;
  DestinationPicker* picker_ = nullptr;
  std::vector<bool> continues_;
};

// Three cards in one row, in reading order, each its own stop of Tab; four
// in two rows of two once Notion is offered, Notion last.
TEST_F(DestinationPickerTest, ThreeCardsOrFourWithNotionInReadingOrder) {
  auto step = world_.step(false);
  DestinationPicker& p = picker(*step);
  EXPECT_EQ(p.shownKinds(),
            (std::vector<Kind>{Kind::obsidian, Kind::markdownFolder, Kind::appleNotes}));
  QWidget* obsidian = shown(&window_, "Obsidian vault");
  QWidget* folder = shown(&window_, "Markdown folder");
  QWidget* notes = shown(&window_, "Apple Notes");
  ASSERT_TRUE(obsidian && folder && notes);
  EXPECT_EQ(obsidian->y(), notes->y());
  EXPECT_LT(obsidian->x(), folder->x());
  EXPECT_LT(folder->x(), notes->x());
  obsidian->setFocus(Qt::TabFocusReason);
  QTest::keyClick(obsidian, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), folder);
  QTest::keyClick(folder, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), notes);

  world_.setNotionOn(true);
  p.hide();
  p.show();
  EXPECT_EQ(p.shownKinds(), (std::vector<Kind>{Kind::obsidian, Kind::markdownFolder,
                                               Kind::appleNotes, Kind::notion}));
  testing::settle();
  QWidget* first = shown(&window_, "Obsidian vault");
  QWidget* third = shown(&window_, "Apple Notes");
  QWidget* notion = shown(&window_, "Notion");
  ASSERT_TRUE(first && third && notion);
  EXPECT_EQ(first->x(), third->x());
  EXPECT_GT(third->y(), first->y());
  EXPECT_EQ(notion->y(), third->y());
  // Built anew, the cards are still read in order, then what lies below
  // them (no vault: the Markdown folder's first control).
  first->setFocus(Qt::TabFocusReason);
  QStringList walked;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked << QApplication::focusWidget()->accessibleName();
  }
  EXPECT_EQ(walked, (QStringList{"Markdown folder", "Apple Notes", "Notion",
                                 QString::fromUtf8("Choose folder\u2026")}));
}

// The Apple Notes setup, made as its kind is first chosen, is what Tab
// reaches after the cards.
TEST_F(DestinationPickerTest, TheAppleNotesSetupFollowsTheCardsInTab) {
  auto step = world_.step();
  picker(*step);
  QWidget* card = shown(&window_, "Apple Notes");
  ASSERT_NE(card, nullptr);
  click(card);
  QWidget* setUp = shown(&window_, "Set up Apple Notes");
  ASSERT_NE(setUp, nullptr);
  card->setFocus(Qt::TabFocusReason);
  QTest::keyClick(card, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), setUp);
}

// No destination yet: the most recent vault that passes the vault check
// (an open one before a later one) is marked, shown and staged, and the
// Continue state follows at once.
TEST_F(DestinationPickerTest, TheMostRecentVaultIsMarkedAndStaged) {
  const auto vaults = twoVaults();
  auto step = world_.step();
  DestinationPicker& p = picker(*step);
  EXPECT_EQ(p.kind(), Kind::obsidian);
  EXPECT_EQ(p.detected(), (std::vector<std::string>{vaults[0], vaults[1]}));
  EXPECT_EQ(step->selectedKind, Kind::obsidian);
  EXPECT_EQ(step->vault.selectedVault, std::optional<std::string>(vaults[1]));
  EXPECT_TRUE(checked(shown(&window_, "Obsidian vault")));
  EXPECT_TRUE(checked(shown(&window_, QString::fromStdString(vaults[1]))));
  EXPECT_FALSE(checked(shown(&window_, QString::fromStdString(vaults[0]))));
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromStdString("Selected: " + vaults[1])));
  ASSERT_FALSE(continues_.empty());
  EXPECT_TRUE(continues_.back());

  // Another vault by a click.
  click(shown(&window_, QString::fromStdString(vaults[0])));
  EXPECT_EQ(step->vault.selectedVault, std::optional<std::string>(vaults[0]));
  EXPECT_TRUE(checked(shown(&window_, QString::fromStdString(vaults[0]))));
  EXPECT_FALSE(std::filesystem::exists(world_.settingsPath()));
}

// Without a ready destination, what the picker opens on and whether it
// stages anything.
TEST(DestinationPickerFirstLookTest, WhatIsShownAtFirstWithoutADestination) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    Kind kind;
    bool staged;
    bool marked;
  };
  const auto vaults = [](World& w) {
    const std::string work = w.makeVault("Work");
    w.listVaults({{work, 1767000100, true}});
  };
  const std::vector<Case> cases = {
      {"a vault listed", vaults, Kind::obsidian, true, true},
      {"a notes folder in the settings file: the vault is marked, not staged",
       [&](World& w) {
         vaults(w);
         World::write(w.settingsPath(), "export KLOVI_NOTES_DIR=\"" + w.home() + "/Elsewhere\"\n");
       },
       Kind::obsidian, false, true},
      {"vaults listed, none a vault: nothing marked",
       [](World& w) {
         w.listVaults({{w.home() + "/Gone", 1767000100, true}});
       },
       Kind::obsidian, false, false},
      {"no vault list: the Markdown folder", [](World&) {}, Kind::markdownFolder, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    klovi::testing::TempDir dir;
    World world(dir.path(), KLOVI_NOTES_HELPER_BINARY);
    c.arrange(world);
    auto step = world.step();
    auto notes = world.notesSetup();
    platform::ManualClock clock(kMorning);
    kit::ManualUiClock uiClock;
    kit::InfoHintPresenter hints(uiClock);
    QWidget window;
    auto* picker = new DestinationPicker(DestinationPicker::Parts{*step,
                                                                  *notes,
                                                                  nullptr,
                                                                  {},
                                                                  world.sys().fs,
                                                                  clock,
                                                                  platform::TimeZone::utc(),
                                                                  hints,
                                                                  uiClock});
    host(window, picker);
    EXPECT_EQ(picker->kind(), c.kind);
    EXPECT_TRUE(checked(findByAccessibleName(&window, c.kind == Kind::obsidian
                                                          ? QStringLiteral("Obsidian vault")
                                                          : QStringLiteral("Markdown folder"))));
    EXPECT_EQ(step->selectedKind.has_value(), c.staged);
    EXPECT_EQ(step->vault.selectedVault.has_value(), c.staged);
    EXPECT_EQ(picker->selectedVault().has_value(), c.marked);
    EXPECT_EQ(readAloud(&window).join("\n").contains("Selected: "), c.marked);
  }
}

// A Markdown folder in force that appends to Team.md: the picker opens on
// it as it is and stages nothing until the user changes something.
TEST_F(DestinationPickerTest, AConfiguredRunningNoteOpensAsItIsAndStagesNothing) {
  const std::string folder = world_.home() + "/Team notes";
  std::filesystem::create_directories(folder);
  World::write(world_.settingsPath(), "export KLOVI_NOTES_DIR=\"" + folder + "\"\n");
  World::write(world_.destinationsPath(),
               R"({"v":1,"profiles":[{"profile_id":"team","connector":"markdown_folder",)"
               R"("display_name":"Team","config":{"folder_path":")" +
                   folder +
                   R"(","mode":"append","append_note":"Team.md"}}],)"
                   R"("defaults":{"meeting":"team","quick-note":"team","import":"team"}})");
  auto step = world_.step();
  ASSERT_TRUE(step->readyDestinationSummary().has_value());
  DestinationPicker& p = picker(*step);
  EXPECT_EQ(p.kind(), Kind::markdownFolder);
  EXPECT_EQ(p.mode(), Mode::append);
  EXPECT_TRUE(shown<QRadioButton>(&window_, "Append to one note")->isChecked());
  EXPECT_EQ(shown<QLineEdit>(&window_, "Note name")->text(), "Team.md");
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromStdString(folder)));
  EXPECT_EQ(step->selectedKind, std::nullopt);
  EXPECT_EQ(step->selectedFolder, std::nullopt);
  ASSERT_FALSE(continues_.empty());
  EXPECT_TRUE(continues_.back());
}

// Every keystroke in either field stages the whole Markdown folder choice;
// the pattern's problem or its preview shows under it; Escape brings back
// what the field held and stages that; a blank note name is asked for.
TEST_F(DestinationPickerTest, EachKeystrokeIsStagedAndTheLineUnderThePatternFollowsIt) {
  auto step = world_.step();
  DestinationPicker& p = picker(*step);
  ASSERT_EQ(p.kind(), Kind::markdownFolder);
  EXPECT_TRUE(readAloud(&window_).contains("Preview: 2026-03-04 09-05 Weekly sync.md"));
  auto* pattern = shown<QLineEdit>(&window_, "File name pattern");
  ASSERT_NE(pattern, nullptr);
  click(pattern);
  pattern->selectAll();
  QTest::keyClick(pattern, Qt::Key_Backspace);
  EXPECT_EQ(step->selectedKind, Kind::markdownFolder);
  EXPECT_EQ(step->filenamePattern, "");
  EXPECT_TRUE(readAloud(&window_).contains("filename_pattern is empty"));
  QTest::keyClicks(pattern, "{title");
  EXPECT_EQ(step->filenamePattern, "{title");
  EXPECT_TRUE(readAloud(&window_).contains("filename_pattern has an unmatched '{'"));
  QTest::keyClicks(pattern, "} notes");
  EXPECT_EQ(step->filenamePattern, "{title} notes");
  EXPECT_TRUE(readAloud(&window_).contains("Preview: Weekly sync notes.md"));
  QTest::keyClick(pattern, Qt::Key_Escape);
  EXPECT_EQ(pattern->text(), "{date} {time} {title}");
  EXPECT_EQ(step->filenamePattern, "{date} {time} {title}");

  click(shown(&window_, "Append to one note"));
  EXPECT_EQ(step->folderMode, Mode::append);
  auto* note = shown<QLineEdit>(&window_, "Note name");
  ASSERT_NE(note, nullptr);
  click(note);
  note->selectAll();
  QTest::keyClicks(note, "   ");
  EXPECT_EQ(step->appendNoteName, "   ");
  EXPECT_TRUE(
      readAloud(&window_).contains("Give the note a name. Klovi appends each meeting to it."));
  // Nothing chosen yet: the choice is staged, Continue stays off.
  EXPECT_EQ(step->selectedFolder, std::nullopt);
  ASSERT_FALSE(continues_.empty());
  EXPECT_FALSE(continues_.back());
}

// Choosing another kind keeps what the others staged.
TEST_F(DestinationPickerTest, AnotherKindKeepsTheFolderStaged) {
  auto step = world_.step();
  DestinationPicker& p = picker(*step);
  const std::string folder = world_.home() + "/Notes";
  std::filesystem::create_directories(folder);
  click(shown(&window_, QString::fromUtf8("Choose folder\u2026")));
  chooseInPanel(p.openPanel(), folder);
  ASSERT_EQ(step->selectedFolder, std::optional<std::string>(folder));
  click(shown(&window_, "Apple Notes"));
  EXPECT_EQ(p.kind(), Kind::appleNotes);
  EXPECT_EQ(step->selectedKind, Kind::appleNotes);
  EXPECT_EQ(step->selectedFolder, std::optional<std::string>(folder));
  EXPECT_TRUE(checked(shown(&window_, "Apple Notes")));
  EXPECT_FALSE(checked(shown(&window_, "Markdown folder")));
  click(shown(&window_, "Markdown folder"));
  EXPECT_EQ(step->selectedKind, Kind::markdownFolder);
  EXPECT_EQ(step->selectedFolder, std::optional<std::string>(folder));
}

// The walkthrough's own step in the application model: a folder chosen in
// the open panel with one running note is staged, not written, and turns
// the destination step's Continue on. A cancelled panel changes nothing;
// either way the focus comes back to the button that opened it.
TEST(DestinationPickerWalkthroughTest, AFolderChosenWithOneRunningNoteIsStagedOnlyAndContinues) {
  app::testing::ShellHome home;
  app::AppModel model(home.seams());
  ASSERT_TRUE(model.stack().has_value());
  ASSERT_NE(model.notesSetup(), nullptr);
  core::DestinationStep& step = *model.stack()->walkthrough->destination;
  platform::ManualClock clock(kMorning);
  kit::ManualUiClock uiClock;
  kit::InfoHintPresenter hints(uiClock);
  QWidget window;
  auto* picker = new DestinationPicker(DestinationPicker::Parts{
      step, *model.notesSetup(), model.notionSetup(),
      [&model](bool on) { model.setDestinationContinueEnabled(on); }, model.services().fs, clock,
      platform::TimeZone::utc(), hints, uiClock});
  host(window, picker);
  ASSERT_EQ(picker->kind(), Kind::markdownFolder);
  EXPECT_FALSE(model.destinationContinueEnabled());

  auto* choose = shown(&window, QString::fromUtf8("Choose folder\u2026"));
  click(choose);
  QFileDialog* panel = picker->openPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, kGuardMs));
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
  // The panel starts in Documents, or where the home has none, at home;
  // never in the program's working folder.
  EXPECT_EQ(panel->directory().absolutePath(), QString::fromStdString(home.home()));
  QTest::keyClick(panel, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->openPanel(); }, kGuardMs));
  EXPECT_EQ(step.selectedFolder, std::nullopt);
  EXPECT_EQ(picker->folder(), std::nullopt);
  EXPECT_EQ(window.focusWidget(), choose);

  const std::string folder = home.home() + "/Meeting notes";
  std::filesystem::create_directories(folder);
  click(choose);
  chooseInPanel(picker->openPanel(), folder);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->openPanel(); }, kGuardMs));
  EXPECT_EQ(window.focusWidget(), choose);
  click(shown(&window, "Append to one note"));
  EXPECT_EQ(step.selectedKind, Kind::markdownFolder);
  EXPECT_EQ(step.selectedFolder, std::optional<std::string>(folder));
  EXPECT_EQ(step.folderMode, Mode::append);
  EXPECT_EQ(step.appendNoteName, "Meetings.md");
  EXPECT_TRUE(model.destinationContinueEnabled());
  // Staged only: the running note, the destinations file and the settings
  // file are the step's work when the user continues.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_FALSE(std::filesystem::exists(home.home() + "/.config/klovi/destinations.json"));
  EXPECT_FALSE(std::filesystem::exists(home.home() + "/.config/klovi/env"));
}

}  // namespace
}  // namespace klovi::gui::destinations
