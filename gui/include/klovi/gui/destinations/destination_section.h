// destinations::DestinationSection: the General tab's "Destination" block.
// It shows where meeting notes land now and changes that in place: the
// kind in the "Save to" pop-up (an Obsidian vault, a Markdown folder,
// Apple Notes, Notion while it is switched on) with the check's mark and
// any problem of the saved destination, then that kind's place and naming
// rows (the vault menu; the folder with "Choose folder…", "For each
// meeting" and the note name with its problem or preview; the Apple Notes
// and Notion place rows), a failed save's sentence, where quick notes go
// when that is somewhere else than meeting notes, and the notes still
// owed to destinations left behind (with "Recordings").
//
// Nothing is saved without a complete choice, and every complete one is
// saved at once, one save at a time (DestinationCommitController over
// DestinationsModel::commit): a vault or folder picked, the meeting mode
// changed, a typed name committed, an Apple Notes folder or a Notion page
// chosen. Every change is first staged into a destination step of the
// section's own, never into the walkthrough's; a staged choice is never
// overwritten by reseeding, and a save that ends after a newer staging
// leaves that staging in place. After a save the walkthrough's staging is
// cleared and the host refreshes what depends on the destination (the
// record strip, awaited, then the outbox count and the setup checks). A
// refused save shows its sentence under the rows and the saved
// destination again; both files are left as they were. While a save runs
// every control is disabled. Apple Notes may hand over to the "Change
// destination" sheet, during which the section saves nothing; when that
// sheet closes the section drops its staging and reseeds.
//
// Each time it is shown it seeds from the saved destination (choosing a
// vault Obsidian lists, or a Markdown folder, when none is saved), reloads
// the destinations and reads the owed notes, and resumes a Notion
// reconnect asked for elsewhere.
//
// Screen readers read the pop-ups by their labels ("Save to", "Folder",
// "For each meeting", "Page", "Quick notes go to") with their choices as
// descriptions, the fields as "Note name pattern" and "Note name", the
// check's mark as "Destination check" with its state, and every line.
//
// Threading: main thread. Redrawing reads the destinations and settings
// files there (small files); the owed notes are read on a worker.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/destinations/capture_route.h"
#include "klovi/app/destinations/destination_profile_identity.h"
#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notion/credential_keeping.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/gui/destinations/destination_commit_controller.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

class QComboBox;

class QLineEdit;
class QPushButton;

namespace klovi::app {
class NotesFolderCheck;
class UserDefaults;
}  // namespace klovi::app

namespace klovi::gui::destinations {

class AppleNotesPlaceRows;
class FolderMenuControl;
class NotionPlaceRows;

namespace internal {
class BlockColumn;
class ChipSlot;
class ElidedLabel;
class MarkSlot;
class StatusSlot;
}  // namespace internal

class DestinationSection : public QWidget {
  Q_OBJECT

 public:
  using Kind = klovi::app::DestinationStep::Kind;
  using FolderMode = klovi::app::DestinationStep::FolderMode;
  using LeftBehind = klovi::app::DestinationsModel::LeftBehind;
  using LeftBehindRowState = klovi::app::DestinationsModel::LeftBehindRowState;

  // What the application does around the section.
  struct Host {
    // Presents the "Change destination" sheet.
    std::function<void()> openSwitchSheet;
    // Whether that sheet is presented now.
    std::function<bool()> switchSheetShown;
    // After a save: the record strip's destination read again, then the
    // outbox recounted and the setup checks asked for; `done` runs once the
    // record strip has its new destination. Empty: `done` at once.
    std::function<void(std::function<void()> done)> afterSave;
    // Shows the Recordings tab.
    std::function<void()> showRecordings;
  };

  struct Parts {
    klovi::app::DestinationsModel& destinations;
    // The walkthrough's step: its staging is cleared after a save, and the
    // section's own step is made over its environment and Notion switch.
    klovi::app::DestinationStep& walkthroughStep;
    klovi::app::NotesDestinationSetup& notesSetup;
    // None: no Notion rows (the process has no Notion objects).
    klovi::app::NotionDestinationSetup* notionSetup;
    // The process's Apple Notes folder check; may be null.
    std::shared_ptr<klovi::app::NotesFolderCheck> notesFolderCheck;
    platform::Services& sys;
    library::RefusalLog& refusals;
    // The Notion switch where quick notes are resolved; may be null (off).
    klovi::app::UserDefaults* defaults;
    // The zone of the file name preview.
    platform::TimeZone zone;
    kit::InfoHintPresenter& hints;
    kit::UiClock& uiClock;
    Host host = {};
    // Anchors the rows for settings search; none: not anchored.
    kit::SettingsFocusChannel* channel = nullptr;
    // Where a Notion connection is kept, told in the Notion rows.
    std::optional<klovi::app::CredentialKeeping> notionKeeping = std::nullopt;
    // The width of the place pop-ups.
    int placeMenuWidth = 300;
  };

  static constexpr std::string_view kTitle = "Destination";
  static constexpr std::string_view kHint =
      "Pick a different place for meetings, quick notes and imports to land.";
  static constexpr std::string_view kRecordingsTip = "Open Recordings \u2192 Awaiting delivery.";
  static constexpr std::string_view kAppendNoteInfo =
      "Klovi creates this note and appends each meeting to it.";
  static constexpr std::string_view kVaultPanelMessage =
      "Pick your Obsidian vault folder (it contains a .obsidian directory).";
  static constexpr std::string_view kFolderPanelMessage =
      "Pick the folder where your meeting notes should land.";

  // Every reference in `parts` must outlive the section.
  explicit DestinationSection(Parts parts, QWidget* parent = nullptr);
  ~DestinationSection() override;

  // The General tab's latest check of the destination; none while it runs.
  void setOutcome(std::optional<klovi::app::StepOutcome> outcome);
  // The destinations reloaded and the owed notes read again (the host
  // calls it when its setup checks or the owed notes were observed anew).
  void refresh();
  // The "Change destination" sheet closed: the staging is dropped and the
  // section reseeds from the saved destination.
  void switchSheetClosed();

  // What the section shows.
  Kind kind() const { return kind_; }
  const std::vector<std::string>& detected() const { return detected_; }
  const std::optional<std::string>& selectedVault() const { return selectedVault_; }
  const std::optional<std::string>& folder() const { return folder_; }
  FolderMode mode() const { return mode_; }
  const std::string& pattern() const { return pattern_; }
  const std::string& appendNote() const { return appendNote_; }
  bool isStaged() const { return epoch_.isStaged(); }
  const LeftBehindRowState& leftBehind() const { return leftBehind_; }
  const klovi::app::DestinationStep& pickerStep() const { return *pickerStep_; }
  const DestinationCommitController& commitController() const { return *commit_; }
  // The open panel while one is shown; null otherwise.
  QFileDialog* openPanel() const { return panel_; }
  AppleNotesPlaceRows* notesRows() const { return notesRows_; }
  NotionPlaceRows* notionRows() const { return notionRows_; }
  // The check's mark as drawn: none while the check runs.
  std::optional<kit::StepOutcome> markShown() const;

  // The problem line under "Save to", from the saved destination
  // (`summary`, none when unreadable or not set up), how the meeting
  // destination resolves, the check's outcome and the kind shown.
  struct Problem {
    std::string text;
    kit::StatusTone tone = kit::StatusTone::Warning;
    friend bool operator==(const Problem&, const Problem&) = default;
  };
  static std::optional<Problem> saveToProblem(
      const std::optional<klovi::app::MeetingDestinationSummary>& summary,
      const klovi::app::MeetingDestination::Resolution& resolution,
      const std::optional<klovi::app::StepOutcome>& outcome, Kind shown);
  // The check's mark: the outcome, needs work for a kind not saved yet or
  // a saved destination that is not valid.
  static std::optional<klovi::app::StepOutcome> saveToMark(
      const std::optional<klovi::app::MeetingDestinationSummary>& summary,
      const std::optional<klovi::app::StepOutcome>& outcome, Kind shown);
  // The first candidate that, trimmed of spaces and tabs, is an openable
  // vault (trimmed); none when none is.
  static std::optional<std::string> firstOpenableVault(
      const std::vector<std::optional<std::string>>& candidates, platform::FileSystem& fs);
  // Whether the first "meeting" and "quick-note" routes name different
  // profiles (a missing route or profile counts as none).
  static bool quickNoteRouteDiverges(const std::vector<klovi::app::CaptureRoute>& routes);
  // "1 note is still going to <place>." or "<n> notes are still going
  // to destinations you've left."; none for no row.
  static std::optional<std::string> leftBehindLine(
      const LeftBehindRowState& state, const std::vector<klovi::app::DestinationSummary>& profiles,
      const std::string& home);
  // Where quick notes go, as the "Quick notes" row reads it. Reads the
  // destinations and settings files.
  std::string quickNoteDescription() const;
  // A Markdown folder's naming is complete (always for the other kinds).
  bool stagedInputsAreComplete() const;

 signals:
  // A save started by the section ended and its follow-up is done (the
  // rows redrawn): true when it was written.
  void saved(bool written);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Rows;
  // The state (destination_section.cpp).
  void seed();
  void selectKind(Kind kind);
  void stageObsidianSelection();
  void stageFolderSelection();
  void stageNotesSelection(bool clearingMessage, bool raising);
  void stageNotionSelection();
  void applyStagedSelection();
  void finishSave(bool written, std::uint64_t stamp);
  // The view (destination_section_view.cpp).
  void build();
  void redraw();
  void rebuildKinds();
  // The vault and folder rows (destination_folder_rows.cpp).
  void buildFolderRows();
  void redrawFolderRows();
  void selectVault(const std::string& path);
  void browseVault();
  void browseFolder();

  Parts parts_;
  std::unique_ptr<klovi::app::DestinationStep> pickerStep_;
  DestinationCommitController* commit_;
  std::optional<klovi::app::StepOutcome> outcome_;

  Kind kind_ = Kind::obsidian;
  std::vector<std::string> detected_;
  std::optional<std::string> selectedVault_;
  std::optional<std::string> folder_;
  FolderMode mode_ = FolderMode::create;
  std::string pattern_;
  std::string appendNote_;
  klovi::app::DestinationStagingEpoch epoch_;
  bool notesConfigured_ = false;
  bool notionConfigured_ = false;
  LeftBehindRowState leftBehind_;
  int refreshGeneration_ = 0;

  std::unique_ptr<Rows> rows_;
  AppleNotesPlaceRows* notesRows_ = nullptr;
  NotionPlaceRows* notionRows_ = nullptr;
  QPointer<QFileDialog> panel_;
  bool redrawing_ = false;
};

}  // namespace klovi::gui::destinations
