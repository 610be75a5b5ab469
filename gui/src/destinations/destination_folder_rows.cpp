// The destination section's vault and folder rows: the vault menu, the
// folder with "Choose folder…", "For each meeting" and the note name with
// its problem or preview. Every change is staged at once; picks are saved
// at once, typed text when its field commits.
#include <QHBoxLayout>
#include <QSignalBlocker>

#include "destinations/destination_section_rows.h"
#include "destinations/folder_panel.h"
#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/destination_draft.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/app/notes/destination_folder_menu.h"
#include "klovi/gui/destinations/box_row.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/settings_row_shell.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::q;
using internal::view;

namespace {

constexpr int kFieldWidth = 240;

// Without a channel the row goes into the column as it is. With one it is wrapped, and the vault
// row and the folder row are both anchored under this one name.
QWidget* anchored(QWidget* row, kit::SettingsFocusChannel* channel, kit::UiClock& clock) {
  if (!channel) return row;
  return new kit::SettingAnchor(QStringLiteral("general.destination-folder"), row, *channel, clock);
}

}  // namespace

// Creates the widgets of both blocks and their connections, and keeps in rows_ those that change
// later. The fields start empty and nothing is hidden here: redrawFolderRows() fills them in and
// decides what shows, so it has to follow.
void DestinationSection::buildFolderRows() {
  Rows& r = *rows_;
  const std::string home = pickerStep_->env.home;
  // The lambda owns a copy of home, so it stays usable even if it is kept longer than this call
  // lasts.
  const auto display = [home](const std::string& path) {
    return core::DestinationDraft::abbreviate(path, home);
  };

  // The vault row.
  r.obsidian = new QWidget;
  {
    auto* column = new internal::BlockColumn(r.obsidian);
    auto* outer = new QVBoxLayout(r.obsidian);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(column);
    column->addRule();
    FolderMenuControl::Value value;
    value.menu = core::DestinationFolderMenu::vaults(detected_, selectedVault_, display);
    value.width = parts_.placeMenuWidth;
    value.accessibleName = QStringLiteral("Folder");
    value.onPlace = [this](const std::string& path) { selectVault(path); };
    value.onAction = [this](core::DestinationFolderMenu::Action action) {
      if (action == core::DestinationFolderMenu::Action::chooseAnotherVault) browseVault();
    };
    r.vaults = new FolderMenuControl(std::move(value));
    column->addRow(anchored(new BoxRow({view(core::DestinationRowLabel::folder), std::nullopt,
                                        kit::RowHeight::Single, nullptr},
                                       r.vaults),
                            parts_.channel, parts_.uiClock));
  }
  r.column->addRow(r.obsidian, false);

  // The folder rows.
  r.folder = new QWidget;
  auto* column = new internal::BlockColumn(r.folder);
  {
    auto* outer = new QVBoxLayout(r.folder);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(column);
  }
  column->addRule();
  auto* place = new QWidget;
  auto* placeLine = new QHBoxLayout(place);
  placeLine->setContentsMargins(0, 0, 0, 0);
  placeLine->setSpacing(10);
  r.folderPath = new internal::ElidedLabel(QString(), internal::TextSize::body,
                                           internal::Tone::secondary, place);
  placeLine->addWidget(r.folderPath, 1);
  r.chooseFolder = internal::titledButton(view(core::DestinationRowLabel::chooseFolder), place);
  placeLine->addWidget(r.chooseFolder);
  column->addRow(anchored(new BoxRow({view(core::DestinationRowLabel::folder), std::nullopt,
                                      kit::RowHeight::Single, nullptr},
                                     place),
                          parts_.channel, parts_.uiClock));
  connect(r.chooseFolder, &QPushButton::clicked, this, [this] { browseFolder(); });

  // The rule is kept beside its row because the two are hidden together; otherwise a line would be
  // left hanging under a lone folder row.
  r.modeRule = column->addRule();
  r.mode = new QComboBox;
  r.mode->setAccessibleName(view(core::DestinationRowLabel::forEachMeeting));
  // The order of these two entries matters: redrawFolderRows() selects index 1 for append and 0
  // for create. The way back does not depend on it, since the handler reads the mode from the
  // entry's data.
  r.mode->addItem(QStringLiteral("Create a new note"), static_cast<int>(FolderMode::create));
  r.mode->addItem(QStringLiteral("Append to one note"), static_cast<int>(FolderMode::append));
  kit::SettingsMetrics::fitPicker(r.mode, std::nullopt);
  r.modeRow = column->addRow(new BoxRow({view(core::DestinationRowLabel::forEachMeeting),
                                         std::nullopt, kit::RowHeight::Single, nullptr},
                                        r.mode));
  // Qt sends activated only for a choice the user makes, so a redraw that sets the index does not
  // save anything. A choice is complete in itself, hence staged and applied in one go.
  connect(r.mode, &QComboBox::activated, this, [this](int index) {
    mode_ = static_cast<FolderMode>(rows_->mode->itemData(index).toInt());
    stageFolderSelection();
    applyStagedSelection();
  });

  r.pattern = new QLineEdit;
  r.pattern->setAccessibleName(QStringLiteral("Note name pattern"));
  r.pattern->setFixedWidth(kFieldWidth);
  // Applying waits for the field's commit; the textChanged handler below only stages, so half a
  // pattern is not saved with each key.
  kit::FieldBehaviour::attach(r.pattern,
                              {.revert = true, .onCommit = [this] { applyStagedSelection(); }});
  r.patternRow = column->addRow(new BoxRow(
      {view(core::DestinationRowLabel::noteName), std::nullopt, kit::RowHeight::Single, nullptr},
      r.pattern));
  // Text equal to the member brings no news and is ignored. Otherwise pattern_ is set first,
  // because stageFolderSelection() takes no argument and redraw() compares the field with it; the
  // redraw then updates the problem or the preview as the user types.
  connect(r.pattern, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.toStdString() == pattern_) return;
    pattern_ = text.toStdString();
    stageFolderSelection();
    redraw();
  });
  r.patternProblem = new internal::StatusSlot;
  column->addRow(r.patternProblem);
  auto* preview = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  // An empty stretch as wide as the label column puts the preview under the field instead of under
  // the label.
  preview->addSpace(kAlignedLabelWidth);
  r.preview = new internal::ChipSlot;
  preview->addItem(r.preview);
  r.previewRow = column->addRow(preview);

  r.append = new QLineEdit;
  r.append->setAccessibleName(view(core::DestinationRowLabel::noteName));
  r.append->setFixedWidth(kFieldWidth);
  kit::FieldBehaviour::attach(r.append,
                              {.revert = true, .onCommit = [this] { applyStagedSelection(); }});
  r.appendRow =
      column->addRow(new BoxRow({view(core::DestinationRowLabel::noteName), view(kAppendNoteInfo),
                                 kit::RowHeight::Single, &parts_.hints},
                                r.append));
  // Works as the pattern's handler does: the member first, then staging, then a redraw for the
  // hint, while applying is left to the field's commit.
  connect(r.append, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.toStdString() == appendNote_) return;
    appendNote_ = text.toStdString();
    stageFolderSelection();
    redraw();
  });
  r.appendHint = new internal::StatusSlot;
  column->addRow(r.appendHint);
  r.column->addRow(r.folder, false);
}

// Brings the widgets of both blocks in line with the section's members, without staging or
// applying anything. It also runs in the middle of typing, so it must not disturb a field that
// already shows the right text. While a commit is under way the menus, fields and button are
// disabled, so that the choices cannot change under it.
void DestinationSection::redrawFolderRows() {
  Rows& r = *rows_;
  const bool committing = commit_->committing();
  const std::string home = pickerStep_->env.home;
  // The control takes a whole value, so its present one is copied and only the entries and the
  // disabled state are replaced. The width, the name and the callbacks given when it was built
  // carry over.
  FolderMenuControl::Value value = r.vaults->value();
  value.menu = core::DestinationFolderMenu::vaults(
      detected_, selectedVault_,
      [home](const std::string& path) { return core::DestinationDraft::abbreviate(path, home); });
  value.disabled = committing;
  r.vaults->setValue(std::move(value));

  // An empty path counts as no folder, just like an unset one. The path, the mode and both note
  // name rows are then hidden, and the button to choose a folder remains.
  const bool hasFolder = folder_ && !folder_->empty();
  r.folderPath->setVisible(hasFolder);
  if (hasFolder) {
    const QString shown = q(core::DestinationDraft::abbreviate(*folder_, home));
    r.folderPath->setFullText(shown);
    r.folderPath->setToolTip(shown);
    r.folderPath->setAccessibleName(shown);
  }
  r.chooseFolder->setEnabled(!committing);
  r.modeRule->setVisible(hasFolder);
  r.modeRow->setVisible(hasFolder);
  {
    const QSignalBlocker blocked(r.mode);
    r.mode->setCurrentIndex(mode_ == FolderMode::append ? 1 : 0);
  }
  r.mode->setAccessibleDescription(r.mode->currentText());
  r.mode->setEnabled(!committing);

  const bool create = hasFolder && mode_ == FolderMode::create;
  const bool append = hasFolder && mode_ == FolderMode::append;
  r.patternRow->setVisible(create);
  r.pattern->setEnabled(!committing);
  // setText() moves the cursor to the end, so writing the same text back after each key would make
  // it jump while the user edits in the middle. When the text does differ, the blocker keeps the
  // change from being staged again.
  if (r.pattern->text().toStdString() != pattern_) {
    const QSignalBlocker blocked(r.pattern);
    r.pattern->setText(q(pattern_));
  }
  // In create mode either the problem or the preview shows, never both: a pattern with a problem
  // has no file name to preview. In append mode, or without a folder, both are off, whatever the
  // pattern holds.
  const auto problem = core::DestinationStep::patternProblem(pattern_);
  r.patternProblem->set(create && problem ? std::optional<internal::StatusLine>(
                                                {q(*problem), kit::StatusTone::Warning})
                                          : std::nullopt);
  r.previewRow->setVisible(create && !problem);
  if (create && !problem) {
    r.preview->set(
        {QStringLiteral("Preview: ") + q(core::DestinationStep::previewFileName(
                                           pattern_, parts_.sys.clock.now(), parts_.zone)),
         kit::StatusTone::Neutral});
  }

  r.appendRow->setVisible(append);
  r.append->setEnabled(!committing);
  // The same guard as for the pattern: the cursor stays put while typing, and a changed text is
  // set without being staged.
  if (r.append->text().toStdString() != appendNote_) {
    const QSignalBlocker blocked(r.append);
    r.append->setText(q(appendNote_));
  }
  const auto hint = core::DestinationCheckWording::appendNoteHint(appendNote_);
  r.appendHint->set(append && hint
                        ? std::optional<internal::StatusLine>({q(*hint), kit::StatusTone::Warning})
                        : std::nullopt);
}

// Both the menu and the folder panel end here. Picking a vault also switches the kind to obsidian,
// and both members must be set before staging, which is given no argument and is itself what the
// last call applies.
void DestinationSection::selectVault(const std::string& path) {
  commit_->clearMessage();
  selectedVault_ = path;
  kind_ = Kind::obsidian;
  stageObsidianSelection();
  applyStagedSelection();
}

// A set panel_ means that one is already open, and a second request is ignored. A vault has to
// exist already, so creating a folder is turned off here, while browseFolder() leaves that setting
// at its default.
void DestinationSection::browseVault() {
  if (panel_) return;
  internal::FolderPanelRequest request;
  request.prompt = QStringLiteral("Choose Vault");
  request.message = view(kVaultPanelMessage);
  request.current = selectedVault_;
  request.home = pickerStep_->env.home;
  request.mayCreate = false;
  request.opener = rows_->vaults;
  request.chosen = [this](const std::string& path) { selectVault(path); };
  panel_ = internal::openFolderPanel(this, request, parts_.sys.fs);
}

void DestinationSection::browseFolder() {
  if (panel_) return;
  internal::FolderPanelRequest request;
  request.prompt = QStringLiteral("Choose Folder");
  request.message = view(kFolderPanelMessage);
  request.current = folder_;
  request.home = pickerStep_->env.home;
  request.opener = rows_->chooseFolder;
  // Nothing changes until a folder is really chosen. Then the kind becomes markdownFolder along
  // with the path, so that a folder picked while a vault was in use takes its place.
  request.chosen = [this](const std::string& path) {
    folder_ = path;
    kind_ = Kind::markdownFolder;
    stageFolderSelection();
    applyStagedSelection();
  };
  panel_ = internal::openFolderPanel(this, request, parts_.sys.fs);
}

}  // namespace klovi::gui::destinations
