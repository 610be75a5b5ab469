// destinations::AppleNotesPlaceRows: the rows the General tab's destination
// block shows under its "Save to" row for Apple Notes: the folder (the
// folder menu, or while Apple Notes is not set up a "Set up Apple Notes"
// button, the progress of a step under way, or "Try again"), what keeps
// that folder from being reached (the folder menu's problem, or access
// turned off, Notes that can't be reached, a problem), a shared folder
// warned, and where quick notes go (a daily note, or one pinned note with
// its name and, while the name is blank, a reminder).
//
// The rows hold no destination of their own: they show and drive the
// shared NotesDestinationSetup and tell their host through three calls:
// the full Apple Notes setup needs a screen of its own (onNeedsScreen), a
// choice changed and is to be staged (onStage: every new chosen folder,
// every keystroke of the note's name), and the choice is to be applied as
// the destination (onApply: a folder picked, the quick-note mode changed,
// a changed note name committed, a setup that found a single folder).
//
// The folder menu re-reads the folders before it opens unless they were
// read less than 60 s ago (then it opens at once); when access turns out
// to be missing it stays closed and the host is asked for the screen;
// with no folder chosen yet and a single folder in all accounts that one
// is taken without opening. Work started from the rows runs to its end
// on the main thread with the setup and the calls it started with, also
// when the rows have gone.
//
// Screen readers read the folder menu as "Folder" with its title, the
// pickers as "Quick notes go to" and the field as "Quick note name", each
// problem line as it reads.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/clock.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace klovi::gui::destinations {

class FolderMenuControl;

namespace internal {
class ChipSlot;
class StatusSlot;
}  // namespace internal

class AppleNotesPlaceRows : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    klovi::app::NotesDestinationSetup& setup;
    kit::InfoHintPresenter& hints;
    // Turns the spinner of a step under way.
    kit::UiClock& uiClock;
    // The wall clock the freshness of the folders read is judged by (the
    // setup's own).
    platform::Clock& clock;
    std::function<void()> onNeedsScreen;
    std::function<void()> onStage;
    std::function<void()> onApply;
    // Anchors the folder row for settings search ("general.destination-
    // folder"); none: not anchored.
    kit::SettingsFocusChannel* channel = nullptr;
    // The folder menu's width.
    int menuWidth = 300;
  };

  static constexpr std::chrono::seconds kFreshFor{60};
  static constexpr std::string_view kQuickNotesInfo =
      "Daily keeps one note a day; pinned keeps one note you name.";
  static constexpr std::string_view kNoteNameInfo =
      "Klovi creates this note, so choose a name that isn't already in that folder.";
  static constexpr std::string_view kNameMissing =
      "Give the note a name. Klovi appends every quick note to it.";
  static constexpr std::string_view kAccessOff = "Apple Notes access is turned off";

  // Every reference in `parts` must outlive the rows.
  explicit AppleNotesPlaceRows(Parts parts, QWidget* parent = nullptr);
  ~AppleNotesPlaceRows() override;

  // Apple Notes is the configured destination; a destination change is
  // being saved (every control disabled).
  void setState(bool configured, bool disabled);

  // "Set up Apple Notes" was pressed and the rows still wait for a stage
  // that says whether the setup screen is needed.
  bool awaitingScreen() const { return awaitingScreen_; }
  FolderMenuControl* folderMenu() const { return menu_; }

 private:
  bool willOpen(std::function<void(bool)> reopen);
  void choosePlace(const std::string& id);
  void setUp();
  void stageChanged();
  void modelChanged();
  void nameWritten(const QString& text);
  void nameCommitted();
  void redraw();

  Parts parts_;
  bool configured_ = false;
  bool disabled_ = false;
  bool awaitingScreen_ = false;
  std::optional<std::string> seenFolderId_;
  bool noteNameEdited_ = false;
  std::string noteNameBeforeEdit_;

  FolderMenuControl* menu_;
  internal::ChipSlot* working_;
  QPushButton* tryAgain_;
  QPushButton* setUp_;
  internal::StatusSlot* placeProblem_;
  internal::StatusSlot* shared_;
  QWidget* quickRule_;
  QWidget* quickRow_;
  QComboBox* mode_;
  QWidget* nameRule_;
  QWidget* nameRow_;
  QLineEdit* name_;
  internal::StatusSlot* nameMissing_;
};

}  // namespace klovi::gui::destinations
