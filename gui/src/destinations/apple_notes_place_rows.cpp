/*
 * Builds the settings rows that pick the folder notes go to and how quick notes are stored, all
 * backed by one shared NotesDestinationSetup. The controls write into that model, and its
 * stageChanged and changed signals lead back to redraw, which derives every row's visibility, text
 * and enabled state from the model and the two flags given to setState. Changes are reported
 * outward through optional callbacks: onStage for a new folder or a name being typed, onApply once
 * a folder, mode or finished name should take effect. Folder reads finish later, so their
 * callbacks hold the model and copies of the outward callbacks, not the widget.
 */
#include "klovi/gui/destinations/apple_notes_place_rows.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "destinations/block_column.h"
#include "destinations/destination_texts.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/app/notes/destination_folder_menu.h"
#include "klovi/app/notes/notes_setup_routing.h"
#include "klovi/gui/destinations/box_row.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/settings_metrics.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::q;
using Kind = core::NotesSetupStage::Kind;
using Mode = core::NotesDestinationSetup::QuickNoteMode;
using Outcome = core::NotesDestinationSetup::FolderGroupsOutcome;

namespace {

constexpr int kFieldWidth = 240;

// Passes the length along because a string_view need not end in a null character.
QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

QPushButton* titled(const QString& title, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setAccessibleName(title);
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return b;
}

// Wraps `row` in the settings anchor of `id` when there is a channel.
QWidget* anchored(QWidget* row, const char* id, kit::SettingsFocusChannel* channel,
                  kit::UiClock& clock) {
  // Callers can add the result to a column either way, since without a channel the bare row comes
  // back.
  if (!channel) return row;
  return new kit::SettingAnchor(QString::fromLatin1(id), row, *channel, clock);
}

}  // namespace

AppleNotesPlaceRows::AppleNotesPlaceRows(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new internal::BlockColumn(this);
  outer->addWidget(column);
  core::NotesDestinationSetup& setup = parts_.setup;

  column->addRule();
  auto* place = new QWidget;
  auto* placeLine = new QHBoxLayout(place);
  placeLine->setContentsMargins(0, 0, 0, 0);
  placeLine->setSpacing(8);
  // Only a first value without callbacks; the redraw at the end of the constructor replaces it
  // with one that has them.
  FolderMenuControl::Value value{
      setup.folderMenu(), parts_.menuWidth, false, QStringLiteral("Folder"), {}, {}, {}, {}};
  menu_ = new FolderMenuControl(std::move(value), place);
  placeLine->addWidget(menu_);
  working_ = new internal::ChipSlot(&parts_.uiClock, place);
  placeLine->addWidget(working_);
  tryAgain_ = titled(QStringLiteral("Try again"), place);
  placeLine->addWidget(tryAgain_);
  setUp_ = titled(view(core::DestinationRowLabel::setUpAppleNotes), place);
  placeLine->addWidget(setUp_);
  column->addRow(anchored(new BoxRow({view(core::DestinationRowLabel::folder), std::nullopt,
                                      kit::RowHeight::Single, nullptr},
                                     place),
                          "general.destination-folder", parts_.channel, parts_.uiClock));
  placeProblem_ = new internal::StatusSlot;
  column->addRow(placeProblem_);
  shared_ = new internal::StatusSlot;
  column->addRow(shared_);

  quickRule_ = column->addRule();
  mode_ = new QComboBox;
  mode_->setAccessibleName(view(core::DestinationRowLabel::quickNotesGoTo));
  // redraw selects these items by position, 0 for periodic and 1 for note, so their order must
  // stay in step with it. The item data is what carries the mode back to the model.
  mode_->addItem(QStringLiteral("Daily note"), static_cast<int>(Mode::periodic));
  mode_->addItem(QStringLiteral("Pinned note"), static_cast<int>(Mode::note));
  kit::SettingsMetrics::fitPicker(mode_, std::nullopt);
  quickRow_ =
      column->addRow(new BoxRow({view(core::DestinationRowLabel::quickNotesGoTo),
                                 view(kQuickNotesInfo), kit::RowHeight::Single, &parts_.hints},
                                mode_));
  nameRule_ = column->addRule();
  name_ = new QLineEdit;
  name_->setPlaceholderText(QStringLiteral("Quick notes"));
  name_->setAccessibleName(QStringLiteral("Quick note name"));
  name_->setFixedWidth(kFieldWidth);
  // Filled before textChanged is connected, so the initial title does not pass through nameWritten
  // as if it were typed.
  name_->setText(q(setup.pinnedNoteTitle()));
  kit::FieldBehaviour::attach(name_, {.revert = true, .onCommit = [this] { nameCommitted(); }});
  nameRow_ = column->addRow(new BoxRow({view(core::DestinationRowLabel::noteName),
                                        view(kNoteNameInfo), kit::RowHeight::Single, &parts_.hints},
                                       name_));
  nameMissing_ = new internal::StatusSlot;
  column->addRow(nameMissing_);

  connect(tryAgain_, &QPushButton::clicked, this, [this] { parts_.setup.loadAccounts(); });
  connect(setUp_, &QPushButton::clicked, this, &AppleNotesPlaceRows::setUp);
  // The activated signal comes only from a choice by the user, so the setCurrentIndex in redraw
  // cannot apply a mode.
  connect(mode_, &QComboBox::activated, this, [this](int index) {
    parts_.setup.setQuickNoteMode(static_cast<Mode>(mode_->itemData(index).toInt()));
    if (parts_.onApply) parts_.onApply();
  });
  connect(name_, &QLineEdit::textChanged, this, &AppleNotesPlaceRows::nameWritten);
  connect(&setup, &core::NotesDestinationSetup::stageChanged, this,
          &AppleNotesPlaceRows::stageChanged);
  connect(&setup, &core::NotesDestinationSetup::changed, this, &AppleNotesPlaceRows::modelChanged);
  // Starting from the folder already selected keeps the first changed signal from reporting a
  // stage when the folder is still the same.
  seenFolderId_ = setup.selectedFolderId();
  // Comes last because redraw touches every widget created above.
  redraw();
}

AppleNotesPlaceRows::~AppleNotesPlaceRows() = default;

void AppleNotesPlaceRows::setState(bool configured, bool disabled) {
  if (configured == configured_ && disabled == disabled_) return;
  configured_ = configured;
  disabled_ = disabled;
  redraw();
}

// Returns true when a folder read was started, and then the outcome calls `reopen`. Returns false
// without ever calling it when the rows are disabled or the groups were read within kFreshFor.
// `reopen` gets true when there is a menu worth showing, and false when a setup screen is needed
// or the lone folder was just taken.
bool AppleNotesPlaceRows::willOpen(std::function<void(bool)> reopen) {
  if (disabled_) return false;
  core::NotesDestinationSetup& setup = parts_.setup;
  if (setup.folderGroupsAreFresh(parts_.clock.now(), kFreshFor)) return false;
  // The read runs to its end with what it started with, also when the
  // rows are gone by then.
  setup.loadFolderGroups([&setup, reopen = std::move(reopen), onNeedsScreen = parts_.onNeedsScreen,
                          onApply = parts_.onApply](Outcome outcome) {
    // Nothing here touches `this`; the model is held by reference, so it must outlive the read.
    if (outcome == Outcome::needsSetup) {
      if (onNeedsScreen) onNeedsScreen();
      reopen(false);
      return;
    }
    // Tested before the lone folder, so a place chosen earlier is never replaced by the automatic
    // choice.
    if (setup.currentPlace()) return reopen(true);
    if (const auto lone = setup.loneFolder()) {
      setup.choose(*lone);
      if (onApply) onApply();
      return reopen(false);
    }
    reopen(true);
  });
  return true;
}

// Finds the folder by its id in the groups the model holds now. An id that is no longer among them
// changes nothing, and the first match ends the search, so one pick applies at most once.
void AppleNotesPlaceRows::choosePlace(const std::string& id) {
  core::NotesDestinationSetup& setup = parts_.setup;
  if (!setup.pickNeedsApply(id)) return;
  for (const auto& group : setup.folderGroups()) {
    for (const auto& folder : group.folders) {
      if (folder.id != id) continue;
      setup.choose(folder);
      if (parts_.onApply) parts_.onApply();
      return;
    }
  }
}

void AppleNotesPlaceRows::setUp() {
  // Set before begin, so that stage changes raised while begin is still running are already seen
  // by stageChanged.
  awaitingScreen_ = true;
  core::NotesDestinationSetup& setup = parts_.setup;
  setup.begin([&setup, onApply = parts_.onApply] {
    // Goes on to read folders only when setup reached browsing and no place is chosen yet; an
    // existing choice is kept.
    if (setup.stage().kind != Kind::browsing || setup.currentPlace()) return;
    setup.loadFolderGroups([&setup, onApply](Outcome outcome) {
      if (outcome != Outcome::finished) return;
      if (const auto lone = setup.loneFolder()) {
        setup.choose(*lone);
        if (onApply) onApply();
      }
    });
  });
}

// After a press of "Set up", waits for the first stage that settles and asks for the setup screen
// if that stage needs one. With working followed by denied, the flag survives working, is cleared
// at denied, and onNeedsScreen runs once; a later denied only redraws until setUp is called again.
void AppleNotesPlaceRows::stageChanged() {
  if (awaitingScreen_) {
    switch (parts_.setup.stage().kind) {
      case Kind::working:
        break;
      case Kind::unreachable:
      case Kind::explainer:
      case Kind::denied:
        // Cleared before the callback, so a stage change raised from inside it does not ask for
        // the screen twice.
        awaitingScreen_ = false;
        if (parts_.onNeedsScreen) parts_.onNeedsScreen();
        break;
      case Kind::problem:
      case Kind::idle:
      case Kind::browsing:
        awaitingScreen_ = false;
        break;
    }
  }
  redraw();
}

void AppleNotesPlaceRows::modelChanged() {
  const auto& folderId = parts_.setup.selectedFolderId();
  if (folderId != seenFolderId_) {
    // Stored before onStage runs, so a changed signal raised from within it finds the same id and
    // does not stage again.
    seenFolderId_ = folderId;
    if (parts_.onStage) parts_.onStage();
  }
  redraw();
}

void AppleNotesPlaceRows::nameWritten(const QString& text) {
  core::NotesDestinationSetup& setup = parts_.setup;
  const std::string value = text.toStdString();
  // Text equal to the model's title is no edit, so it neither stages nor starts remembering an old
  // title.
  if (value == setup.pinnedNoteTitle()) return;
  if (!noteNameEdited_) {
    // Has to be read before setPinnedNoteTitle below replaces it. Only the first change of an edit
    // stores it; later keystrokes keep that starting title.
    noteNameBeforeEdit_ = setup.pinnedNoteTitle();
    noteNameEdited_ = true;
  }
  setup.setPinnedNoteTitle(value);
  if (parts_.onStage) parts_.onStage();
}

// Applies only if the title differs from the one before the edit. Going from "Ideas" to "Idea" and
// back to "Ideas" stages twice, yet the commit finds the starting title again and applies nothing.
void AppleNotesPlaceRows::nameCommitted() {
  if (!noteNameEdited_) return;
  noteNameEdited_ = false;
  if (parts_.setup.pinnedNoteTitle() != noteNameBeforeEdit_ && parts_.onApply) parts_.onApply();
}

void AppleNotesPlaceRows::redraw() {
  core::NotesDestinationSetup& setup = parts_.setup;
  const auto control = setup.placeControl(configured_);
  const core::NotesSetupStage& stage = setup.stage();
  const bool menu = control == core::NotesDestinationSetup::PlaceControl::menu;

  menu_->setValue(FolderMenuControl::Value{
      setup.folderMenu(), parts_.menuWidth, disabled_, QStringLiteral("Folder"),
      [this](std::function<void(bool)> reopen) { return willOpen(std::move(reopen)); },
      [&setup] { return setup.folderMenu(); }, [this](const std::string& id) { choosePlace(id); },
      [this](core::DestinationFolderMenu::Action action) {
        // Other menu actions are ignored here. The reload only refreshes the groups and does not
        // pick a lone folder, as willOpen would.
        if (action != core::DestinationFolderMenu::Action::reloadFolders) return;
        core::NotesDestinationSetup& model = parts_.setup;
        model.loadFolderGroups([onNeedsScreen = parts_.onNeedsScreen](Outcome outcome) {
          if (outcome == Outcome::needsSetup && onNeedsScreen) onNeedsScreen();
        });
      }});
  menu_->setVisible(menu);
  // Without the menu exactly one of the next three shows: the chip while working, "Try again"
  // after a problem, and "Set up" for the remaining stages, such as idle or denied.
  working_->setVisible(!menu && stage.kind == Kind::working);
  if (!menu && stage.kind == Kind::working) working_->set({q(stage.text), kit::StatusTone::Busy});
  tryAgain_->setVisible(!menu && stage.kind == Kind::problem);
  setUp_->setVisible(!menu && stage.kind != Kind::working && stage.kind != Kind::problem);
  tryAgain_->setEnabled(!disabled_);
  setUp_->setEnabled(!disabled_);

  // While the menu shows, its own problem counts and the stage is not consulted. Denied has a
  // fixed text, unreachable and problem bring the stage's text, and other stages leave the slot
  // empty and hidden.
  std::optional<std::string> problem;
  if (menu) {
    problem = setup.folderMenuProblem();
  } else if (stage.kind == Kind::denied) {
    problem = std::string(kAccessOff);
  } else if (stage.kind == Kind::unreachable || stage.kind == Kind::problem) {
    problem = stage.text;
  }
  placeProblem_->set(
      problem ? std::optional<internal::StatusLine>({q(*problem), kit::StatusTone::Warning})
              : std::nullopt);
  const auto warning = core::NotesSetupRouting::sharedWarning(setup.selectedFolder());
  shared_->set(warning
                   ? std::optional<internal::StatusLine>({q(*warning), kit::StatusTone::Warning})
                   : std::nullopt);

  const bool quick = setup.hasFolder();
  // The name rows need both a folder and the pinned mode; with no folder they stay hidden even if
  // the model's mode is note.
  const bool pinned = quick && setup.quickNoteMode() == Mode::note;
  quickRule_->setVisible(quick);
  quickRow_->setVisible(quick);
  {
    const QSignalBlocker blocked(mode_);
    mode_->setCurrentIndex(setup.quickNoteMode() == Mode::note ? 1 : 0);
  }
  mode_->setAccessibleDescription(mode_->currentText());
  mode_->setEnabled(!disabled_);
  nameRule_->setVisible(pinned);
  nameRow_->setVisible(pinned);
  name_->setEnabled(!disabled_);
  // Compared first because setText would move the cursor to the end, and typing itself can lead
  // back here through the model's changed signal.
  if (name_->text().toStdString() != setup.pinnedNoteTitle()) {
    // Shown as the model has it; writing it back stages nothing.
    const QSignalBlocker blocked(name_);
    name_->setText(q(setup.pinnedNoteTitle()));
  }
  nameMissing_->set(
      pinned && !setup.hasCompleteSelection()
          ? std::optional<internal::StatusLine>({view(kNameMissing), kit::StatusTone::Warning})
          : std::nullopt);
}

}  // namespace klovi::gui::destinations
