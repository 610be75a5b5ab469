// The Apple Notes place rows over the real klovi-notes-helper and a Notes
// store of the test's own: the folder changed in place through the folder
// menu, a vanished folder worded by the setup's check, access turned off
// handed to the setup screen, and the pinned note's name applied only when
// a committed edit changed it.
#include "klovi/gui/destinations/apple_notes_place_rows.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "destinations_world.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/temp_dir.h"
#include "screen_driving.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using Consent = platform::NotesStore::Consent;
using Kind = core::NotesSetupStage::Kind;
using World = klovi::gui::testing::DestinationsWorld;
using testing::choose;
using testing::click;
using testing::findByAccessibleName;
using testing::host;
using testing::readAloud;
using testing::shown;
using testing::type;

constexpr int kGuardMs = 30000;

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

class AppleNotesPlaceRowsTest : public ::testing::Test {
 protected:
  AppleNotesPlaceRowsTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    auto& store = world_.notes();
    icloud_ = store.addAccount("iCloud").value();
    meetings_ = store.addFolder(icloud_.id, icloud_.id, "Meetings").value();
    standups_ = store.addFolder(icloud_.id, icloud_.id, "Standups").value();
  }

  AppleNotesPlaceRows& rows(bool configured = false) {
    setup_ = world_.notesSetup();
    rows_ = new AppleNotesPlaceRows(AppleNotesPlaceRows::Parts{
        *setup_, hints_, clock_, platform::Clock::real(), [this] { ++screens_; },
        [this] { ++staged_; }, [this] { ++applied_; }});
    rows_->setState(configured, false);
    host(window_, rows_);
    return *rows_;
  }
  // Apple Notes saved as the destination, on Meetings.
  void configure() {
    World::write(world_.destinationsPath(),
                 R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
                 R"("display_name":"Meetings in iCloud","config":{"account_id":")" +
                     icloud_.id + R"(","account_name":"iCloud","folder_id":")" + meetings_.id +
                     R"(","folder_name":"Meetings","append_mode":"periodic"}}],)"
                     R"("defaults":{"meeting":"notes","quick-note":"notes","import":"notes"}})");
  }
  bool reaches(Kind kind) {
    return QTest::qWaitFor([&] { return setup_->stage().kind == kind; }, kGuardMs);
  }
  // Presses the folder menu and, once it shows, picks `title` (none: just
  // closes it); false when it never showed.
  bool pickInFolderMenu(const std::optional<QString>& title) {
    FolderMenuControl* control = rows_->folderMenu();
    // Not while the folders are read.
    if (!QTest::qWaitFor([&] { return control->isEnabled(); }, kGuardMs)) return false;
    return testing::pickInMenu(control, title);
  }

  klovi::testing::TempDir dir_;
  World world_;
  platform::NotesStore::Account icloud_;
  platform::NotesStore::Folder meetings_, standups_;
  std::unique_ptr<core::NotesDestinationSetup> setup_;
  kit::ManualUiClock clock_;
  kit::InfoHintPresenter hints_{clock_};
  QWidget window_;
  AppleNotesPlaceRows* rows_ = nullptr;
  int screens_ = 0, staged_ = 0, applied_ = 0;
};

// Allowed: "Set up Apple Notes" reads the folders without the setup
// screen; a folder picked in the menu is chosen and applied once, and the
// next pick changes it in place.
TEST_F(AppleNotesPlaceRowsTest, TheFolderChangesInPlaceThroughTheFolderMenu) {
  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  rows();
  EXPECT_FALSE(findByAccessibleName(&window_, "Folder")->isVisible());
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(reaches(Kind::browsing));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rows_->awaitingScreen(); }, kGuardMs));
  EXPECT_EQ(screens_, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows_->folderMenu()->isVisible(); }, kGuardMs));

  ASSERT_TRUE(pickInFolderMenu(QStringLiteral("Meetings")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied_ == 1; }, kGuardMs));
  ASSERT_TRUE(setup_->selectedFolder().has_value());
  EXPECT_EQ(setup_->selectedFolder()->id, meetings_.id);
  EXPECT_GE(staged_, 1);
  EXPECT_EQ(rows_->folderMenu()->text(), "Meetings (iCloud)");
  // Quick notes follow once there is a folder.
  EXPECT_EQ(shown<QComboBox>(&window_, "Quick notes go to")->currentText(), "Daily note");

  ASSERT_TRUE(pickInFolderMenu(QStringLiteral("Standups")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied_ == 2; }, kGuardMs));
  EXPECT_EQ(setup_->selectedFolder()->id, standups_.id);
  // Picking the folder already chosen applies nothing.
  ASSERT_TRUE(pickInFolderMenu(QStringLiteral("Standups")));
  QCoreApplication::processEvents();
  EXPECT_EQ(applied_, 2);
  EXPECT_EQ(screens_, 0);
}

// The saved folder is deleted in Notes: opening the menu reads the folders
// again, and the row under it says the folder is no longer there.
TEST_F(AppleNotesPlaceRowsTest, AVanishedFolderShowsTheChecksWording) {
  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  configure();
  auto step = world_.step();
  auto profile = step->configuredProfile();
  ASSERT_TRUE(profile.has_value());
  rows(true);
  setup_->stageFrom(*profile);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows_->folderMenu()->isVisible(); }, kGuardMs));
  EXPECT_EQ(rows_->folderMenu()->text(), "Meetings (iCloud)");
  ASSERT_TRUE(world_.notes().deleteFolder(meetings_.id));

  ASSERT_TRUE(pickInFolderMenu(std::nullopt));
  const QString vanished = QString::fromUtf8(
      "The folder you chose is no longer in Apple Notes. Choose another from the "
      "\u201cFolder\u201d "
      "menu.");
  ASSERT_TRUE(QTest::qWaitFor([&] { return readAloud(&window_).contains(vanished); }, kGuardMs));
  EXPECT_EQ(applied_, 0);
}

// Refused in the store: the setup screen is asked for once, and the row
// under the button says access is off.
TEST_F(AppleNotesPlaceRowsTest, AccessTurnedOffAsksForTheSetupScreenOnce) {
  ASSERT_TRUE(world_.notes().setConsent(Consent::denied));
  rows();
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(reaches(Kind::denied));
  EXPECT_EQ(screens_, 1);
  EXPECT_FALSE(rows_->awaitingScreen());
  EXPECT_TRUE(readAloud(&window_).contains(view(AppleNotesPlaceRows::kAccessOff)));
  setup_->recheckPermission();
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup_->stage().kind != Kind::working; }, kGuardMs));
  EXPECT_EQ(screens_, 1);
}

// A pinned note: the mode applies at once; each keystroke stages, a
// committed change applies once, and an edit that ends where it began
// applies nothing.
TEST_F(AppleNotesPlaceRowsTest, APinnedNoteNameAppliesOnlyAChangedCommit) {
  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  rows();
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(reaches(Kind::browsing));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows_->folderMenu()->isVisible(); }, kGuardMs));
  ASSERT_TRUE(pickInFolderMenu(QStringLiteral("Meetings")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied_ == 1; }, kGuardMs));
  EXPECT_EQ(findByAccessibleName(&window_, "Quick note name")->isVisible(), false);

  choose(shown<QComboBox>(&window_, "Quick notes go to"), "Pinned note");
  EXPECT_EQ(applied_, 2);
  EXPECT_TRUE(readAloud(&window_).contains(view(AppleNotesPlaceRows::kNameMissing)));
  auto* name = shown<QLineEdit>(&window_, "Quick note name");
  ASSERT_NE(name, nullptr);
  const int before = staged_;
  type(name, "Inbox");
  EXPECT_EQ(staged_ - before, 5);
  EXPECT_EQ(applied_, 2);
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(applied_, 3);
  EXPECT_EQ(setup_->pinnedNoteTitle(), "Inbox");
  EXPECT_FALSE(readAloud(&window_).contains(view(AppleNotesPlaceRows::kNameMissing)));

  type(name, "x");
  QTest::keyClick(name, Qt::Key_Backspace);
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(applied_, 3);

  // While a save runs every control is disabled.
  rows_->setState(false, true);
  EXPECT_FALSE(name->isEnabled());
  EXPECT_FALSE(rows_->folderMenu()->isEnabled());
  EXPECT_FALSE(shown<QComboBox>(&window_, "Quick notes go to")->isEnabled());
}

}  // namespace
}  // namespace klovi::gui::destinations
