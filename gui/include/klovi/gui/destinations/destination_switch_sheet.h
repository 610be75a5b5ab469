// destinations::DestinationSwitchSheet: the "Change destination" sheet over
// the main window, where Apple Notes is set up as the meeting destination
// with the full Apple Notes setup card and saved with Save.
//
// Each presentation starts from nothing: the card stages into a
// destination step of the sheet's own (never the walkthrough's), and Save
// is enabled once that step holds a complete Apple Notes place. Save
// writes through DestinationCommitController over DestinationsModel::commit,
// once however often it is pressed; a refusal shows its sentence in a
// warning chip at the trailing edge and leaves the sheet open (and both
// files as they were). A save that is written clears the walkthrough's
// staging, asks the host to refresh what depends on the destination (the
// record strip, awaited, then the outbox count and the setup checks) and
// closes the sheet. Cancel closes it without saving; while a save runs
// neither Cancel, Save nor Escape does anything. Return presses Save unless
// a focused button (an info button, a menu) takes it.
//
// Screen readers read the title, the card as the card reads, the chip's
// sentence and both buttons by their titles.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string_view>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/gui/destinations/destination_commit_controller.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

class QPushButton;

namespace klovi::gui::destinations {

class AppleNotesCard;

namespace internal {
class ChipSlot;
}  // namespace internal

class DestinationSwitchSheet : public QDialog {
  Q_OBJECT

 public:
  struct Host {
    // After each staging of the card: the walkthrough's Continue may be
    // pressed again when its own step is complete. Empty: nothing.
    std::function<void()> staged;
    // After a save that was written: the record strip's destination read
    // again, then the outbox recounted and the setup checks asked for;
    // `done` runs once the record strip has it. Empty: `done` at once.
    std::function<void(std::function<void()> done)> afterSave;
  };

  struct Parts {
    klovi::app::DestinationsModel& destinations;
    // Its staging is cleared after a save; the sheet's own step is made
    // over its environment.
    klovi::app::DestinationStep& walkthroughStep;
    klovi::app::NotesDestinationSetup& notesSetup;
    // The process's Apple Notes folder check; may be null.
    std::shared_ptr<klovi::app::NotesFolderCheck> notesFolderCheck;
    platform::Services& sys;
    library::RefusalLog& refusals;
    kit::UiClock& uiClock;
    Host host = {};
  };

  static constexpr std::string_view kTitle = "Change destination";

  // Every reference in `parts` must outlive the sheet.
  explicit DestinationSwitchSheet(Parts parts, QWidget* parent = nullptr);
  ~DestinationSwitchSheet() override;

  // Whether Save may be pressed: no save runs and the sheet's step holds a
  // complete choice.
  bool canSave() const;
  const klovi::app::DestinationStep& pickerStep() const { return *pickerStep_; }
  const DestinationCommitController& commitController() const { return *commit_; }
  AppleNotesCard* card() const { return card_; }

  // Escape and the window's close do nothing while a save runs.
  void reject() override;

 signals:
  // A save started by Save ended: true when it was written (the sheet
  // closes after its follow-up).
  void saved(bool written);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void beginCommit();
  void redraw();

  Parts parts_;
  std::unique_ptr<klovi::app::DestinationStep> pickerStep_;
  DestinationCommitController* commit_;
  kit::InfoHintPresenter hints_;
  AppleNotesCard* card_;
  internal::ChipSlot* message_;
  QWidget* messageRow_;
  QWidget* spinner_;
  QPushButton* cancel_;
  QPushButton* save_;
};

}  // namespace klovi::gui::destinations
