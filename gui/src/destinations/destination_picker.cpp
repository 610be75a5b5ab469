/*
 * Lets the user choose where notes go: a grid of kind cards on top and, below it, the body of the
 * chosen kind. Construction builds the grid and the vault and folder bodies; a later show seeds
 * the picker's fields from the shared step and fills the widgets from those fields. A user's
 * action runs the other way: the handler updates a field, redraws what depends on it, copies the
 * choice into the step and asks the step again whether Continue is enabled. Because the fields
 * feed the widgets, the refresh functions block signals while they write, or a redraw would count
 * as a choice.
 */
#include "klovi/gui/destinations/destination_picker.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "destinations/card_layout.h"
#include "destinations/destination_kind_card.h"
#include "destinations/destination_texts.h"
#include "destinations/folder_panel.h"
#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/gui/destinations/apple_notes_card.h"
#include "klovi/gui/destinations/notion_card.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/info_hint.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::column;
using internal::DestinationKindCard;
using internal::ElidedLabel;
using internal::q;
using internal::row;
using internal::TextSize;
using internal::titled;
using internal::Tone;
using internal::ToneLabel;
using internal::VaultRow;
using Kind = DestinationPicker::Kind;
using FolderMode = DestinationPicker::FolderMode;

namespace {

// An upper bound, not a fixed width: the file name and note name fields may still shrink in a
// narrow window.
constexpr int kFieldWidth = 260;
// The cards keep room around them for their focus rings: the gaps between
// their outlines are 12.
constexpr int kCardGap = 12 - 2 * 5;

// The length is passed along because a string_view need not end in a null character. The QString
// holds its own copy of the text.
QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

// The texts are plain pointers because faceOf fills them with string literals, which outlive any
// card. A text built at run time would need an owning type here.
struct KindFace {
  kit::Symbol icon;
  const char* title;
  const char* subtitle;
};

KindFace faceOf(Kind kind) {
  switch (kind) {
    case Kind::obsidian:
      return {kit::Symbol::ObsidianVault, "Obsidian vault", "Record from the Obsidian plugin"};
    case Kind::markdownFolder:
      return {kit::Symbol::MarkdownFolder, "Markdown folder", "Any folder, no Obsidian needed"};
    case Kind::appleNotes:
      return {kit::Symbol::AppleNotes, "Apple Notes", "Straight into Notes on this computer"};
    case Kind::notion:
      return {kit::Symbol::Notion, "Notion",
              "Note text goes to your Notion. Klovi never sends your audio anywhere."};
  }
  // Reached when the value is none of the four kinds above; the card would then have an icon and
  // no words.
  return {kit::Symbol::ObsidianVault, "", ""};
}

}  // namespace

// The pointers here are borrowed: the widgets belong to their Qt parents, so destroying this
// struct deletes none of them. The Apple Notes and Notion cards stay null until their kind is
// first shown, so code that touches them checks first.
struct DestinationPicker::Bodies {
  QWidget* obsidian = nullptr;
  ToneLabel* noVaults = nullptr;
  QWidget* vaultList = nullptr;
  std::vector<VaultRow*> vaults;
  // The paths the current rows were built from. refreshObsidian compares them with detected_ to
  // leave the rows alone when detection finds the same vaults.
  std::vector<std::string> listed;
  QPushButton* browse = nullptr;
  ElidedLabel* selected = nullptr;

  QWidget* folder = nullptr;
  QPushButton* chooseFolder = nullptr;
  ElidedLabel* folderPath = nullptr;
  QButtonGroup* modes = nullptr;
  QRadioButton* create = nullptr;
  QRadioButton* append = nullptr;
  // createRow and appendRow both exist all the time; refreshFolder shows the one that fits mode_.
  QWidget* createRow = nullptr;
  QLineEdit* pattern = nullptr;
  ToneLabel* patternLine = nullptr;
  QWidget* appendRow = nullptr;
  QLineEdit* note = nullptr;
  ToneLabel* noteHint = nullptr;

  AppleNotesCard* notes = nullptr;
  NotionCard* notion = nullptr;
};

// The order of the build calls is the order on screen, since each adds its part to the end of
// layout_. The column must therefore exist before the first of them runs.
DestinationPicker::DestinationPicker(Parts parts, QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      pattern_(core::DestinationStep::kDefaultFilenamePattern),
      appendNote_(core::DestinationStep::kDefaultAppendNote),
      bodies_(std::make_unique<Bodies>()) {
  layout_ = column(this, 16);
  buildGrid();
  buildObsidianBody();
  buildFolderBody();
  // The Apple Notes and Notion cards come when their kind is first shown.
  layout_->addStretch(1);
  // Which body shows is known once the picker seeds, as it first shows:
  // a body shown before then would be laid out for nothing.
  bodies_->obsidian->hide();
  bodies_->folder->hide();
}

// Defined here, where Bodies is a complete type, because unique_ptr needs that to delete it.
DestinationPicker::~DestinationPicker() = default;

std::vector<Kind> DestinationPicker::shownKinds() const {
  std::vector<Kind> kinds;
  for (const auto& [kind, card] : cards_) kinds.push_back(kind);
  return kinds;
}

// Compares both the kinds and their order with the cards on screen, so showing the picker again
// with the same offer keeps the existing cards. A changed offer, such as Notion being turned on,
// replaces the whole grid in its place in the layout.
void DestinationPicker::buildGrid() {
  const std::vector<Kind> offered = core::DestinationStep::offered(parts_.step.notionEnabled());
  if (grid_ && shownKinds() == offered) return;
  auto* grid = new QWidget(this);
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(kCardGap);
  // Up to three kinds share one row; more go two to a row. With four, the card at index 3 lands in
  // row 3 / 2 = 1, column 3 % 2 = 1. An empty offer gives zero columns, but then the loop that
  // divides by it does not run.
  const int columns = offered.size() <= 3 ? static_cast<int>(offered.size()) : 2;
  for (int c = 0; c < columns; ++c) cells->setColumnStretch(c, 1);
  // Drops the pointers to the old cards. The cards themselves live on as children of the old grid
  // until that is deleted below.
  cards_.clear();
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const KindFace face = faceOf(offered[i]);
    auto* card = new DestinationKindCard(face.icon, QString::fromUtf8(face.title),
                                         QString::fromUtf8(face.subtitle), grid);
    // The click handler outlives this loop, so it captures the kind by value.
    const Kind kind = offered[i];
    connect(card, &QAbstractButton::clicked, this, [this, kind] { chooseKind(kind); });
    cells->addWidget(card, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    cards_.emplace_back(kind, card);
  }
  if (grid_) {
    // The layout hands back the old grid's item, which is ours to free.
    delete layout_->replaceWidget(grid_, grid);
    // Deletion waits for the event loop, so an event still being handled by the old grid or one of
    // its cards can finish first.
    grid_->deleteLater();
  } else {
    layout_->addWidget(grid);
  }
  grid_ = grid;
  // A child shown lays itself out at once: the first grid waits for the
  // picker to show with it, at its size.
  if (isVisible()) grid_->show();
  internal::orderFocus(grid_, this);
  // New cards know nothing of the current choice, so they are told it here.
  for (const auto& [kind, card] : cards_) card->setSelected(kind == kind_);
}

// Builds both the text for no vaults and the list of them; refreshObsidian shows one or the other.
// Browse sits outside both, so a vault that detection did not find can still be picked.
void DestinationPicker::buildObsidianBody() {
  Bodies& b = *bodies_;
  b.obsidian = new QWidget(this);
  QVBoxLayout* inner = column(b.obsidian, 10);
  b.noVaults = new ToneLabel(view(kNoVaults), TextSize::callout, Tone::secondary, b.obsidian);
  inner->addWidget(b.noVaults);
  b.vaultList = new QWidget(b.obsidian);
  b.vaultList->setAccessibleName(QStringLiteral("Vaults found"));
  QVBoxLayout* rows = column(b.vaultList, 6);
  rows->setContentsMargins(2, 0, 0, 0);
  inner->addWidget(b.vaultList);
  b.browse = titled<QPushButton>(QStringLiteral("Browse\u2026"), b.obsidian);
  connect(b.browse, &QPushButton::clicked, this, [this] { browse(true); });
  inner->addWidget(b.browse);
  // The chosen path has its own line because a vault picked through Browse may match none of the
  // rows.
  b.selected = new ElidedLabel(QString(), TextSize::caption, Tone::secondary, b.obsidian);
  inner->addWidget(b.selected);
  layout_->addWidget(b.obsidian);
}

// Builds the controls for both folder modes at once. What is typed in one mode is kept in its own
// field, so switching to the other mode and back does not lose it.
void DestinationPicker::buildFolderBody() {
  Bodies& b = *bodies_;
  b.folder = new QWidget(this);
  QVBoxLayout* inner = column(b.folder, 10);

  auto* chooseLine = row(nullptr, 8);
  b.chooseFolder = titled<QPushButton>(view(core::DestinationRowLabel::chooseFolder), b.folder);
  connect(b.chooseFolder, &QPushButton::clicked, this, [this] { browse(false); });
  chooseLine->addWidget(b.chooseFolder);
  b.folderPath = new ElidedLabel(QString(), TextSize::caption, Tone::secondary, b.folder);
  chooseLine->addWidget(b.folderPath, 1);
  inner->addLayout(chooseLine);

  auto* modes = new QWidget(b.folder);
  modes->setAccessibleName(view(core::DestinationRowLabel::forEachMeeting));
  // The label on the first choice's line, the choices under each other.
  auto* modeGrid = new QGridLayout(modes);
  modeGrid->setContentsMargins(0, 0, 0, 0);
  modeGrid->setHorizontalSpacing(8);
  modeGrid->setVerticalSpacing(4);
  auto* modeLabel = new QLabel(view(core::DestinationRowLabel::forEachMeeting), modes);
  modeGrid->addWidget(modeLabel, 0, 0, Qt::AlignVCenter);
  b.create = new QRadioButton(QStringLiteral("Create a new note"), modes);
  b.append = new QRadioButton(QStringLiteral("Append to one note"), modes);
  b.modes = new QButtonGroup(modes);
  // The enum values serve as button ids, which lets the click handler below turn the id straight
  // back into a FolderMode.
  b.modes->addButton(b.create, static_cast<int>(FolderMode::create));
  b.modes->addButton(b.append, static_cast<int>(FolderMode::append));
  b.create->setAccessibleName(b.create->text());
  b.append->setAccessibleName(b.append->text());
  modeGrid->addWidget(b.create, 0, 1);
  modeGrid->addWidget(b.append, 1, 1);
  modeGrid->setColumnStretch(2, 1);
  // idClicked answers clicks, not setChecked. mode_ is set first because both calls after it read
  // it.
  connect(b.modes, &QButtonGroup::idClicked, this, [this](int id) {
    mode_ = static_cast<FolderMode>(id);
    refreshFolder();
    stageFolderSelection();
  });
  inner->addWidget(modes);

  b.createRow = new QWidget(b.folder);
  QVBoxLayout* createColumn = column(b.createRow, 4);
  auto* patternLine = row(nullptr, 8);
  patternLine->addWidget(new QLabel(QStringLiteral("File name"), b.createRow));
  b.pattern = new QLineEdit(b.createRow);
  b.pattern->setAccessibleName(QStringLiteral("File name pattern"));
  b.pattern->setMaximumWidth(kFieldWidth);
  kit::FieldBehaviour::attach(b.pattern, {});
  // textChanged also fires for setText from code, which is why refreshFolder blocks the field's
  // signals before it writes. Each change by the user restages the folder choice, so the step
  // keeps up with the typing.
  connect(b.pattern, &QLineEdit::textChanged, this, [this](const QString& text) {
    pattern_ = text.toStdString();
    refreshPatternLine();
    stageFolderSelection();
  });
  patternLine->addWidget(b.pattern, 1);
  patternLine->addStretch(0);
  createColumn->addLayout(patternLine);
  b.patternLine = new ToneLabel(QString(), TextSize::caption, Tone::secondary, b.createRow);
  createColumn->addWidget(b.patternLine);
  inner->addWidget(b.createRow);

  b.appendRow = new QWidget(b.folder);
  QVBoxLayout* appendColumn = column(b.appendRow, 4);
  auto* noteLine = row(nullptr, 8);
  auto* noteLabel = new QWidget(b.appendRow);
  auto* noteLabelLine = new QHBoxLayout(noteLabel);
  noteLabelLine->setContentsMargins(0, 0, 0, 0);
  noteLabelLine->setSpacing(5);
  noteLabelLine->addWidget(new QLabel(view(core::DestinationRowLabel::noteName), noteLabel));
  noteLabelLine->addWidget(new kit::InfoHint(view(kAppendNoteInfo), parts_.hints, noteLabel));
  noteLine->addWidget(noteLabel);
  b.note = new QLineEdit(b.appendRow);
  b.note->setAccessibleName(view(core::DestinationRowLabel::noteName));
  b.note->setMaximumWidth(kFieldWidth);
  kit::FieldBehaviour::attach(b.note, {});
  // Refreshes the whole body, not just the hint. By then appendNote_ equals the field's text, so
  // refreshFolder does not write the field again and the cursor stays where the user is typing.
  connect(b.note, &QLineEdit::textChanged, this, [this](const QString& text) {
    appendNote_ = text.toStdString();
    refreshFolder();
    stageFolderSelection();
  });
  noteLine->addWidget(b.note, 1);
  noteLine->addStretch(0);
  appendColumn->addLayout(noteLine);
  b.noteHint = new ToneLabel(QString(), TextSize::caption, Tone::warning, b.appendRow);
  appendColumn->addWidget(b.noteHint);
  inner->addWidget(b.appendRow);
  layout_->addWidget(b.folder);
  // Its rows show the choices once the picker seeds, as it first shows.
}

// Spontaneous shows come from the window system, for instance when a minimised window is restored;
// seeding then would overwrite edits in progress. On other shows the grid comes first, since
// seeding marks a card, and Continue comes last, since seeding may stage a vault.
void DestinationPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  buildGrid();
  seed();
  continueRefresh();
}

// Sets the fields from the step's ready destination, or from the vaults found if there is none. A
// choice already staged in the step wins over the saved path, so leaving the picker and coming
// back keeps it.
void DestinationPicker::seed() {
  core::DestinationStep& step = parts_.step;
  detected_ = step.vault.detectVaults();
  const auto summary = step.readyDestinationSummary();
  if (!summary) {
    const auto recent = step.vault.mostRecentVault();
    if (detected_.empty() && !recent) {
      kind_ = Kind::markdownFolder;
    } else {
      kind_ = Kind::obsidian;
      selectedVault_ = step.vault.selectedVault ? step.vault.selectedVault : recent;
      // The suggested vault is staged as if clicked when nothing is selected or configured yet.
      // For example, with a recent vault at /notes/Main and no other choice, the step receives the
      // Obsidian kind and that path. With a configured vault, the recent one is just displayed.
      if (selectedVault_ && !step.vault.selectedVault && !step.vault.configuredVault()) {
        step.selectedKind = Kind::obsidian;
        step.vault.selectedVault = selectedVault_;
      }
    }
  } else if (summary->connectorId == "notion" && step.notionEnabled()) {
    kind_ = Kind::notion;
  } else if (summary->connectorId == "apple_notes") {
    kind_ = Kind::appleNotes;
  } else if (summary->connectorId == "obsidian") {
    kind_ = Kind::obsidian;
    selectedVault_ = step.vault.selectedVault ? step.vault.selectedVault
                                              : std::optional<std::string>(summary->path);
  } else {
    kind_ = Kind::markdownFolder;
    folder_ = step.selectedFolder ? step.selectedFolder : std::optional<std::string>(summary->path);
    // A summary without a folder mode compares unequal to "append" and so means creating a new
    // note.
    mode_ = summary->folderMode == std::optional<std::string>("append") ? FolderMode::append
                                                                        : FolderMode::create;
    pattern_ = summary->filenamePattern.value_or(
        std::string(core::DestinationStep::kDefaultFilenamePattern));
    appendNote_ =
        summary->appendNote.value_or(std::string(core::DestinationStep::kDefaultAppendNote));
  }
  // The bodies are filled before showKind makes one of them visible, so it does not appear with
  // old content.
  refreshObsidian();
  refreshFolder();
  showKind(kind_);
}

// The step decides; the picker passes the answer on. The callback may be left empty, in which case
// nobody is told.
void DestinationPicker::continueRefresh() {
  if (parts_.setContinueEnabled) parts_.setContinueEnabled(parts_.step.continueEnabled());
}

// Stages the kind alone. A vault or folder staged earlier stays in the step and in its body, so
// returning to that card brings it back.
void DestinationPicker::chooseKind(Kind kind) {
  kind_ = kind;
  parts_.step.selectedKind = kind;
  showKind(kind);
  continueRefresh();
}

// Both a click on a row and the Browse panel end here, so the two stage a vault in the same way.
void DestinationPicker::selectVault(const std::string& path) {
  selectedVault_ = path;
  parts_.step.selectedKind = Kind::obsidian;
  parts_.step.vault.selectedVault = path;
  refreshObsidian();
  continueRefresh();
}

// Copies all the folder fields at once, so the step never mixes a new mode with an old folder. The
// pattern and the note name both go along whatever the mode, and folder_ may still be empty.
void DestinationPicker::stageFolderSelection() {
  core::DestinationStep& step = parts_.step;
  step.selectedKind = Kind::markdownFolder;
  step.selectedFolder = folder_;
  step.folderMode = mode_;
  step.filenamePattern = pattern_;
  step.appendNoteName = appendNote_;
  continueRefresh();
}

void DestinationPicker::buildNotesBody() {
  Bodies& b = *bodies_;
  if (b.notes) return;
  b.notes = new AppleNotesCard(
      AppleNotesCard::Parts{parts_.step, parts_.notesSetup, [this] { continueRefresh(); },
                            parts_.hints, parts_.uiClock},
      this);
  b.notes->hide();
  // In its place under the folder's settings, above the Notion card, in
  // the layout and among the picker's children (which screen readers list).
  layout_->insertWidget(layout_->indexOf(b.folder) + 1, b.notes);
  // When the Notion card was opened first it is the older child, and this card would follow it in
  // the child order; stacking it under restores the order on screen.
  if (b.notion) b.notes->stackUnder(b.notion);
}

// Without a Notion setup no card is made, and choosing the kind then leaves the space below the
// grid empty.
void DestinationPicker::buildNotionBody() {
  Bodies& b = *bodies_;
  if (b.notion || !parts_.notionSetup) return;
  b.notion = new NotionCard(
      NotionCard::Parts{parts_.step, *parts_.notionSetup, [this] { continueRefresh(); },
                        parts_.hints, parts_.uiClock, parts_.notionKeeping},
      this);
  b.notion->hide();
  // With the grid, vault and folder bodies at indexes 0 to 2, the card goes to 3 if there is no
  // Apple Notes card and to 4 if there is. Either way it stays above the closing stretch.
  layout_->insertWidget(layout_->indexOf(b.notes ? b.notes : b.folder) + 1, b.notion);
}

// A card's body is built before visibility is set, so the kind just chosen appears in the same
// pass. The null checks cover kinds that were never opened.
void DestinationPicker::showKind(Kind kind) {
  for (const auto& [shown, card] : cards_) card->setSelected(shown == kind);
  if (kind == Kind::appleNotes) buildNotesBody();
  if (kind == Kind::notion) buildNotionBody();
  Bodies& b = *bodies_;
  b.obsidian->setVisible(kind == Kind::obsidian);
  b.folder->setVisible(kind == Kind::markdownFolder);
  if (b.notes) b.notes->setVisible(kind == Kind::appleNotes);
  if (b.notion) b.notion->setVisible(kind == Kind::notion);
}

void DestinationPicker::refreshObsidian() {
  Bodies& b = *bodies_;
  if (b.listed != detected_ || b.vaults.size() != detected_.size()) {
    // The old rows are destroyed later from the event loop; clearing the vector at once keeps the
    // code below from touching them.
    for (VaultRow* row : b.vaults) row->deleteLater();
    b.vaults.clear();
    for (const std::string& path : detected_) {
      auto* row = new VaultRow(q(path), b.vaultList);
      connect(row, &QAbstractButton::clicked, this, [this, path] { selectVault(path); });
      b.vaultList->layout()->addWidget(row);
      // A child made after its parent is already visible starts out hidden, so it is shown here.
      row->show();
      b.vaults.push_back(row);
    }
    b.listed = detected_;
    internal::orderFocus(b.obsidian);
  }
  for (VaultRow* row : b.vaults) {
    row->setSelected(selectedVault_ && row->path().toStdString() == *selectedVault_);
  }
  b.noVaults->setVisible(detected_.empty());
  b.vaultList->setVisible(!detected_.empty());
  b.selected->setVisible(selectedVault_.has_value());
  if (selectedVault_) b.selected->setFullText(QStringLiteral("Selected: ") + q(*selectedVault_));
}

void DestinationPicker::refreshFolder() {
  Bodies& b = *bodies_;
  b.folderPath->setVisible(folder_.has_value());
  if (folder_) b.folderPath->setFullText(q(*folder_));
  {
    // Silences the group, which is the object the picker listens to, while the radio button is set
    // to match the state.
    const QSignalBlocker blocked(b.modes);
    (mode_ == FolderMode::append ? b.append : b.create)->setChecked(true);
  }
  b.createRow->setVisible(mode_ == FolderMode::create);
  b.appendRow->setVisible(mode_ == FolderMode::append);
  // The fields show the state; setting them here stages nothing.
  if (b.pattern->text().toStdString() != pattern_) {
    // Written only when the text differs, because setText moves the cursor to the end.
    const QSignalBlocker blocked(b.pattern);
    b.pattern->setText(q(pattern_));
  }
  if (b.note->text().toStdString() != appendNote_) {
    const QSignalBlocker blocked(b.note);
    b.note->setText(q(appendNote_));
  }
  const auto hint = core::DestinationCheckWording::appendNoteHint(appendNote_);
  b.noteHint->setVisible(hint.has_value());
  if (hint) b.noteHint->setText(q(*hint));
  // Called outright because the blocked setText above does not reach the handler that would
  // otherwise update this line.
  refreshPatternLine();
}

void DestinationPicker::refreshPatternLine() {
  ToneLabel* shown = bodies_->patternLine;
  const auto problem = core::DestinationStep::patternProblem(pattern_);
  // Starting from the label's own font keeps its size and changes only the families: the
  // application's for a problem, which is a sentence, and fixed width for a file name preview.
  QFont f = shown->font();
  if (problem) {
    shown->setTone(Tone::warning);
    shown->setText(q(*problem));
    f.setFamilies(QApplication::font().families());
    f.setStyleHint(QFont::AnyStyle);
  } else {
    shown->setTone(Tone::secondary);
    shown->setText(QStringLiteral("Preview: ") + q(core::DestinationStep::previewFileName(
                                                     pattern_, parts_.clock.now(), parts_.zone)));
    f.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    f.setStyleHint(QFont::Monospace);
  }
  shown->setFont(f);
  // Set again each time, since an accessible name given once would not follow the text.
  shown->setAccessibleName(shown->text());
}

// Serves both Browse and Choose Folder, and does nothing while a panel is already open.
void DestinationPicker::browse(bool vault) {
  if (panel_) return;
  internal::FolderPanelRequest request;
  request.prompt = vault ? QStringLiteral("Choose Vault") : QStringLiteral("Choose Folder");
  request.message = view(vault ? kVaultPanelMessage : kFolderPanelMessage);
  request.current = vault ? selectedVault_ : folder_;
  request.home = parts_.step.env.home;
  request.opener = vault ? bodies_->browse : bodies_->chooseFolder;
  request.chosen = [this, vault](const std::string& path) {
    if (vault) {
      selectVault(path);
    } else {
      // The path is stored before the refresh and the staging, since both read folder_.
      folder_ = path;
      refreshFolder();
      stageFolderSelection();
    }
  };
  panel_ = internal::openFolderPanel(this, request, parts_.fs);
}

}  // namespace klovi::gui::destinations
