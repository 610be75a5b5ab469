// The Apple Notes setup card over the real klovi-notes-helper and a Notes
// store of the test's own (its consent as the user left it), staging into
// a destination step over a temporary home: the walk from the
// introduction through the explainer to an account and a folder, a shared
// folder warned, a daily or a pinned quick note, the account without
// folders, access turned off, a helper that cannot be reached, and the
// configured destination the card is seeded from.
#include "klovi/gui/destinations/apple_notes_card.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>

#include "destinations_world.h"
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
using testing::entries;
using testing::findByAccessibleName;
using testing::focusComesTo;
using testing::host;
using testing::readAloud;
using testing::shown;
using testing::type;

constexpr int kGuardMs = 30000;

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

class AppleNotesCardTest : public ::testing::Test {
 protected:
  AppleNotesCardTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    auto& store = world_.notes();
    icloud_ = store.addAccount("iCloud").value();
    const auto work = store.addFolder(icloud_.id, icloud_.id, "Work").value();
    meetings_ = store.addFolder(icloud_.id, work.id, "Meetings").value();
    shared_ = store.addFolder(icloud_.id, work.id, "Shared team", true).value();
    (void)store.addFolder(icloud_.id, icloud_.id, "Personal").value();
    step_ = world_.step();
  }

  AppleNotesCard& card(std::optional<std::string> helper = {}) {
    setup_ = world_.notesSetup(std::move(helper));
    card_ = new AppleNotesCard(
        AppleNotesCard::Parts{*step_, *setup_, [this] { ++staged_; }, hints_, clock_});
    host(window_, card_);
    return *card_;
  }
  bool reaches(Kind kind) {
    return QTest::qWaitFor([&] { return setup_->stage().kind == kind; }, kGuardMs);
  }
  // Folders read for the chosen account and on show.
  bool foldersOnShow() {
    return QTest::qWaitFor(
        [&] { return setup_->stage().kind == Kind::browsing && !setup_->folders().empty(); },
        kGuardMs);
  }

  klovi::testing::TempDir dir_;
  World world_;
  platform::NotesStore::Account icloud_;
  platform::NotesStore::Folder meetings_, shared_;
  std::unique_ptr<core::DestinationStep> step_;
  std::unique_ptr<core::NotesDestinationSetup> setup_;
  kit::ManualUiClock clock_;
  kit::InfoHintPresenter hints_{clock_};
  QWidget window_;
  AppleNotesCard* card_ = nullptr;
  int staged_ = 0;
};

TEST_F(AppleNotesCardTest, FromTheIntroductionThroughTheExplainerToAFolderTheChoiceIsStaged) {
  card();
  EXPECT_TRUE(readAloud(&window_).contains(view(AppleNotesCard::kIntroduction)));
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(reaches(Kind::explainer));
  EXPECT_TRUE(readAloud(&window_).contains(view(AppleNotesCard::kExplainer)));
  // Asking is this computer's only question: continuing is the answer the
  // Notes store keeps.
  EXPECT_EQ(world_.notes().consent().value(), Consent::notYetRequested);
  click(shown(&window_, "Continue"));
  ASSERT_TRUE(reaches(Kind::browsing));
  EXPECT_EQ(world_.notes().consent().value(), Consent::granted);

  auto* account = shown<QComboBox>(&window_, "Account");
  EXPECT_EQ(entries(account),
            (QStringList{QString::fromUtf8("Choose\u2026"), "On My Computer", "iCloud"}));
  EXPECT_EQ(findByAccessibleName(&window_, "Folder")->isVisible(), false);
  choose(account, "iCloud");
  ASSERT_TRUE(foldersOnShow());
  auto* folder = shown<QComboBox>(&window_, "Folder");
  EXPECT_EQ(entries(folder),
            (QStringList{QString::fromUtf8("Choose\u2026"), "Work", "Work / Meetings",
                         "Work / Shared team  (shared)", "Personal"}));
  EXPECT_EQ(step_->notesSelection, std::nullopt);
  choose(folder, "Work / Meetings");
  const core::DestinationStep::NotesSelection meetings{
      icloud_.id, "iCloud", meetings_.id, "Meetings", false, "periodic", ""};
  EXPECT_EQ(step_->notesSelection, meetings);
  EXPECT_EQ(step_->selectedKind, core::DestinationStep::Kind::appleNotes);
  EXPECT_GE(staged_, 1);
  EXPECT_EQ(shown<QComboBox>(&window_, "Quick notes go to")->currentText(), "Daily note");
  EXPECT_TRUE(readAloud(&window_).contains(
      "Klovi also keeps a local folder for your recordings and for anything it can't deliver: "
      "~/Documents/Klovi."));

  // A shared folder is warned about, and staged as shared.
  choose(folder, "Work / Shared team  (shared)");
  EXPECT_TRUE(readAloud(&window_).contains(
      "\"Shared team\" is a shared folder. Notes delivered here are visible to everyone you "
      "share it with."));
  ASSERT_TRUE(step_->notesSelection.has_value());
  EXPECT_TRUE(step_->notesSelection->folderShared);
  choose(folder, "Work / Meetings");
  EXPECT_FALSE(readAloud(&window_).join("\n").contains("is a shared folder"));
}

// Quick notes into one pinned note: its name is asked for until given,
// staged trimmed at every keystroke while the field keeps what was typed;
// back to the daily note, the name stays staged with the periodic mode.
TEST_F(AppleNotesCardTest, APinnedQuickNoteIsNamedAndADailyOneNeedsNoName) {
  (void)world_.notes().setConsent(Consent::granted);
  card();
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(reaches(Kind::browsing));
  choose(shown<QComboBox>(&window_, "Account"), "iCloud");
  ASSERT_TRUE(foldersOnShow());
  choose(shown<QComboBox>(&window_, "Folder"), "Work / Meetings");
  choose(shown<QComboBox>(&window_, "Quick notes go to"), "Pinned note");
  EXPECT_TRUE(readAloud(&window_).contains(view(AppleNotesCard::kNameMissing)));
  ASSERT_TRUE(step_->notesSelection.has_value());
  EXPECT_EQ(step_->notesSelection->appendMode, "note");
  EXPECT_EQ(step_->notesSelection->appendNoteTitle, "");

  auto* name = shown<QLineEdit>(&window_, "Quick note name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->placeholderText(), "Quick notes");
  const int before = staged_;
  type(name, "  Standup  ");
  EXPECT_EQ(staged_ - before, 11);  // one staging per keystroke
  EXPECT_EQ(name->text(), "  Standup  ");
  EXPECT_EQ(setup_->pinnedNoteTitle(), "  Standup  ");
  EXPECT_EQ(step_->notesSelection->appendNoteTitle, "Standup");
  EXPECT_FALSE(readAloud(&window_).contains(view(AppleNotesCard::kNameMissing)));

  choose(shown<QComboBox>(&window_, "Quick notes go to"), "Daily note");
  EXPECT_FALSE(findByAccessibleName(&window_, "Quick note name")->isVisible());
  EXPECT_EQ(step_->notesSelection->appendMode, "periodic");
  EXPECT_EQ(step_->notesSelection->appendNoteTitle, "Standup");

  // No folder chosen: nothing staged, the kind as it was.
  choose(shown<QComboBox>(&window_, "Folder"), QString::fromUtf8("Choose\u2026"));
  EXPECT_EQ(step_->notesSelection, std::nullopt);
  EXPECT_EQ(step_->selectedKind, core::DestinationStep::Kind::appleNotes);
}

// The only account is named, not offered; with no folder in it the card
// asks for one to be made, and "Reload folders" reads them again.
TEST_F(AppleNotesCardTest, TheOnlyAccountIsNamedAndOneWithoutFoldersAsksForOne) {
  klovi::testing::TempDir other;
  World lone(other.path(), KLOVI_NOTES_HELPER_BINARY);
  auto& store = lone.notes();
  const auto local = store.accounts().value().front();
  const auto folders = store.folders(local.id).value();
  for (const auto& f : folders) ASSERT_TRUE(store.deleteFolder(f.id));
  ASSERT_TRUE(store.setConsent(Consent::granted));
  auto step = lone.step();
  auto setup = lone.notesSetup();
  QWidget window;
  host(window, new AppleNotesCard(AppleNotesCard::Parts{*step, *setup, {}, hints_, clock_}));
  click(shown(&window, "Set up Apple Notes"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup->stage().kind == Kind::browsing; }, kGuardMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return readAloud(&window).contains(view(AppleNotesCard::kNoFolders)); }, kGuardMs));
  EXPECT_TRUE(readAloud(&window).contains("Account: On My Computer"));
  EXPECT_FALSE(findByAccessibleName(&window, "Account")->isVisible());

  ASSERT_TRUE(store.addFolder(local.id, local.id, "Inbox"));
  click(shown(&window, "Reload folders"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return setup->stage().kind == Kind::browsing && !setup->folders().empty(); },
      kGuardMs));
  EXPECT_EQ(entries(shown<QComboBox>(&window, "Folder")),
            (QStringList{QString::fromUtf8("Choose\u2026"), "Inbox"}));
}

// Refused in the Notes store: the card says where the answer is kept and
// offers only to check again, no way to a settings pane this computer does
// not have; allowed there again, checking again goes on.
TEST_F(AppleNotesCardTest, AccessTurnedOffNamesTheNotesStoreAndChecksAgain) {
  ASSERT_TRUE(world_.notes().setConsent(Consent::denied));
  card();
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(reaches(Kind::denied));
  const QStringList heard = readAloud(&window_);
  EXPECT_TRUE(heard.contains(view(AppleNotesCard::kDeniedTitle)));
  EXPECT_TRUE(heard.contains(view(AppleNotesCard::kDeniedHere)));
  QStringList buttons;
  for (auto* b : window_.findChildren<QPushButton*>()) {
    if (b->isVisible()) buttons << b->text();
  }
  EXPECT_EQ(buttons, QStringList{"Check again"});
  EXPECT_FALSE(heard.join("\n").contains("System Settings"));

  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  click(shown(&window_, "Check again"));
  ASSERT_TRUE(reaches(Kind::browsing));
}

// A helper that cannot be started: the accounts' read fails, and "Try
// again" reads them again; a store that cannot be opened is Notes that
// cannot be reached, and "Try again" asks again.
TEST_F(AppleNotesCardTest, FailuresOfferToTryAgain) {
  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  card(dir_.path() + "/no-such-helper");
  click(shown(&window_, "Set up Apple Notes"));
  ASSERT_TRUE(reaches(Kind::problem));
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromStdString(setup_->stage().text)));
  // The read asked again may fail before the test looks between its
  // stages: the stage's changes are counted, not watched for.
  QSignalSpy stages(setup_.get(), &klovi::app::NotesDestinationSetup::stageChanged);
  click(shown(&window_, "Try again"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return stages.count() >= 2 && setup_->stage().kind == Kind::problem; }, kGuardMs))
      << stages.count();

  klovi::testing::TempDir other;
  World broken(other.path(), KLOVI_NOTES_HELPER_BINARY);
  std::filesystem::create_directories(broken.storePath());
  auto step = broken.step();
  auto setup = broken.notesSetup();
  QWidget window;
  host(window, new AppleNotesCard(AppleNotesCard::Parts{*step, *setup, {}, hints_, clock_}));
  click(shown(&window, "Set up Apple Notes"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup->stage().kind == Kind::unreachable; }, kGuardMs));
  EXPECT_TRUE(readAloud(&window).contains(view(AppleNotesCard::kUnreachableTitle)));
  EXPECT_TRUE(readAloud(&window).contains(
      "Klovi couldn't reach Apple Notes to ask for access (error -600). Make sure Notes opens "
      "normally, then try again."));
  std::filesystem::remove(broken.storePath());
  click(shown(&window, "Try again"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup->stage().kind == Kind::explainer; }, kGuardMs));
}

// With Apple Notes the destination in force, the card opens on it: the
// model takes the saved place, the button reads "Change folder", and that
// place is what staging copies while no folder is chosen in the lists.
TEST_F(AppleNotesCardTest, TheConfiguredDestinationSeedsTheCard) {
  const std::string home = world_.home() + "/Documents/Klovi";
  std::filesystem::create_directories(home);
  World::write(world_.settingsPath(), "export KLOVI_NOTES_DIR=\"" + home + "\"\n");
  World::write(
      world_.destinationsPath(),
      R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
      R"("display_name":"Meetings in iCloud","config":{"account_id":")" +
          icloud_.id + R"(","account_name":"iCloud","folder_id":")" + meetings_.id +
          R"(","folder_name":"Meetings","append_mode":"note","append_note_title":"Inbox"}}],)"
          R"("defaults":{"meeting":"notes","quick-note":"notes","import":"notes"}})");
  ASSERT_TRUE(step_->readyDestinationSummary().has_value());
  card();
  EXPECT_NE(findByAccessibleName(&window_, view(AppleNotesCard::kChangeFolder)), nullptr);
  ASSERT_TRUE(setup_->savedPlace().has_value());
  EXPECT_EQ(setup_->savedPlace()->folderName, "Meetings");
  EXPECT_EQ(setup_->quickNoteMode(), core::NotesDestinationSetup::QuickNoteMode::note);
  // Not browsing: coming into view stages nothing by itself.
  EXPECT_EQ(staged_, 0);
  AppleNotesCard::stage(*setup_, *step_);
  const core::DestinationStep::NotesSelection saved{icloud_.id, "iCloud", meetings_.id, "Meetings",
                                                    false,      "note",   "Inbox"};
  EXPECT_EQ(step_->notesSelection, saved);
}

// Walked by keyboard: Tab reaches the button, Space presses it, and the
// focus goes on with the view that follows, to its own button.
TEST_F(AppleNotesCardTest, AKeyboardWalkKeepsTheFocusInTheCard) {
  card();
  QWidget* start = shown(&window_, "Set up Apple Notes");
  ASSERT_NE(start, nullptr);
  start->setFocus(Qt::TabFocusReason);
  QTest::keyClick(start, Qt::Key_Space);
  ASSERT_TRUE(reaches(Kind::explainer));
  ASSERT_TRUE(focusComesTo(&window_, "Continue", kGuardMs));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(reaches(Kind::browsing));
  ASSERT_TRUE(focusComesTo(&window_, "Account", kGuardMs));
}

}  // namespace
}  // namespace klovi::gui::destinations
