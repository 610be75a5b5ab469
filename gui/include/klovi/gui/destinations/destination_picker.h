// destinations::DestinationPicker: the heart of the walkthrough's first
// step, where the user chooses where meeting notes land: one card per
// destination kind (an Obsidian vault, a Markdown folder, Apple Notes,
// and Notion last while the Notion destination is on: three cards in a
// row, or four in two rows of two), and below them the chosen kind's
// settings: the vaults Obsidian lists on this computer with "Browse…";
// a folder with one note per meeting or one running note, and the file
// name pattern (with its problem or a preview) or the note's name; the
// Apple Notes or Notion setup card, each made when its kind is first shown.
//
// The picker keeps only what it shows. Every choice is staged at once into
// the DestinationStep it is given (the walkthrough's own), and after every
// change the picker hands the step's continueEnabled() to its host
// (setContinueEnabled: the application model's destinationContinueEnabled,
// which the walkthrough's Continue follows). It writes no file: the step's
// own work writes the destination when the user continues. Each time it is
// shown it seeds from the step: the vaults found, then the configured
// destination (shown as it is, staging nothing), else the most recent
// vault (staged only when no vault is chosen and no notes folder is
// configured); with neither a configured destination nor a listed vault
// it opens on the Markdown folder.
//
// The open panels are Qt's own (QFileDialog, folders only), window-modal
// over the picker's window; each starts in the chosen vault or folder,
// else in the home's Documents folder, or, where that is not there, in the
// nearest folder above it that is; their Cancel changes nothing, and
// closing one gives the focus back to the button that opened it.
//
// Without the application's Notion setup model the Notion card is offered
// (as the step's switch says) but shows no settings.
//
// Tab goes through the cards in reading order, then the settings below
// them. Screen readers read each card as a radio button named by its title
// (checked for the chosen kind), each found vault by its path, each field
// by its label ("File name pattern", "Note name").
//
// Threading: main thread. Seeding and the Continue refresh read the
// Obsidian vault list, the destinations file and the settings file there.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notion/credential_keeping.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

class QButtonGroup;
class QFileDialog;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace klovi::gui::destinations {

class AppleNotesCard;
class NotionCard;

namespace internal {
class DestinationKindCard;
class ElidedLabel;
class ToneLabel;
class VaultRow;
}  // namespace internal

class DestinationPicker : public QWidget {
  Q_OBJECT

 public:
  using Kind = klovi::app::DestinationStep::Kind;
  using FolderMode = klovi::app::DestinationStep::FolderMode;

  struct Parts {
    klovi::app::DestinationStep& step;
    klovi::app::NotesDestinationSetup& notesSetup;
    // None: the Notion card is not shown (the application has no Notion
    // objects yet).
    klovi::app::NotionDestinationSetup* notionSetup = nullptr;
    // Where continueEnabled() goes after every change; empty: nowhere (the
    // application has no service stack).
    std::function<void(bool)> setContinueEnabled;
    // Where the open panels start is looked up here.
    platform::FileSystem& fs;
    // The time and zone of the file name preview.
    platform::Clock& clock;
    platform::TimeZone zone;
    kit::InfoHintPresenter& hints;
    kit::UiClock& uiClock;
    // Where a Notion connection is kept, told under the connected
    // workspace; none: not told.
    std::optional<klovi::app::CredentialKeeping> notionKeeping = std::nullopt;
  };

  static constexpr std::string_view kNoVaults =
      "No Obsidian vaults found. Use Browse to pick your vault folder.";
  static constexpr std::string_view kVaultPanelMessage =
      "Pick your Obsidian vault folder (it contains a .obsidian directory).";
  static constexpr std::string_view kFolderPanelMessage =
      "Pick the folder where your meeting notes should land.";
  static constexpr std::string_view kAppendNoteInfo =
      "Klovi creates this note when you continue, and appends each meeting to it.";

  // Every reference in `parts` must outlive the picker.
  explicit DestinationPicker(Parts parts, QWidget* parent = nullptr);
  ~DestinationPicker() override;

  // What the picker shows (its own state, not the step's).
  Kind kind() const { return kind_; }
  const std::vector<std::string>& detected() const { return detected_; }
  const std::optional<std::string>& selectedVault() const { return selectedVault_; }
  const std::optional<std::string>& folder() const { return folder_; }
  FolderMode mode() const { return mode_; }
  const std::string& pattern() const { return pattern_; }
  const std::string& appendNote() const { return appendNote_; }
  // The kinds whose cards are shown, in order.
  std::vector<Kind> shownKinds() const;
  // The open panel while one is shown; null otherwise.
  QFileDialog* openPanel() const { return panel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Bodies;
  void buildGrid();
  void buildObsidianBody();
  void buildFolderBody();
  void buildNotesBody();
  void buildNotionBody();
  void seed();
  void continueRefresh();
  void chooseKind(Kind kind);
  void selectVault(const std::string& path);
  void stageFolderSelection();
  void browse(bool vault);
  void showKind(Kind kind);
  void refreshObsidian();
  void refreshFolder();
  void refreshPatternLine();

  Parts parts_;
  Kind kind_ = Kind::obsidian;
  std::vector<std::string> detected_;
  std::optional<std::string> selectedVault_;
  std::optional<std::string> folder_;
  FolderMode mode_ = FolderMode::create;
  std::string pattern_;
  std::string appendNote_;

  QVBoxLayout* layout_;
  QWidget* grid_ = nullptr;
  std::vector<std::pair<Kind, internal::DestinationKindCard*>> cards_;
  std::unique_ptr<Bodies> bodies_;
  QPointer<QFileDialog> panel_;
};

}  // namespace klovi::gui::destinations
