// The destination section's rows: built once, redrawn from the section's
// state and what the models publish whenever either changes.
#include <QFileDialog>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "destinations/destination_section_rows.h"
#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/app/destinations/meeting_destination.h"
#include "klovi/gui/destinations/apple_notes_place_rows.h"
#include "klovi/gui/destinations/box_row.h"
#include "klovi/gui/destinations/notion_card.h"
#include "klovi/gui/destinations/notion_place_rows.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/settings_row_shell.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::connectorOf;
using internal::q;
using internal::view;

namespace {

// An empty outcome stays empty, which markWords() reads as a check still running. A value outside
// the enum falls through to NeedsWork, so an unknown result never shows as satisfied.
std::optional<kit::StepOutcome> kitOutcome(const std::optional<core::StepOutcome>& outcome) {
  if (!outcome) return std::nullopt;
  switch (outcome->kind) {
    case core::StepOutcome::Kind::satisfied:
      return kit::StepOutcome::Satisfied;
    case core::StepOutcome::Kind::needsWork:
      return kit::StepOutcome::NeedsWork;
    case core::StepOutcome::Kind::blocked:
      return kit::StepOutcome::Blocked;
  }
  return kit::StepOutcome::NeedsWork;
}

// NeedsWork and Blocked share the same words here, so a screen reader doesn't hear the difference
// between them.
QString markWords(const std::optional<kit::StepOutcome>& outcome) {
  if (!outcome) return QStringLiteral("checking");
  return *outcome == kit::StepOutcome::Satisfied ? QStringLiteral("ready")
                                                 : QStringLiteral("needs attention");
}

}  // namespace

// Reads the outcome back from the mark itself, so it tells what the last redraw() put there. It
// needs build() to have run, since rows_ is followed unchecked.
std::optional<kit::StepOutcome> DestinationSection::markShown() const {
  return rows_->mark->outcome();
}

// Adds the rows in the order they stand on the card, so moving an addRow() call moves the row.
// rows_ is made first because rebuildKinds() at the end follows it, and pickerStep_ must exist by
// then too. Which rows are visible is left to redraw().
void DestinationSection::build() {
  rows_ = std::make_unique<Rows>();
  Rows& r = *rows_;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  r.section = new kit::SettingsSection({view(kTitle), view(kHint), nullptr, &parts_.hints}, this);
  outer->addWidget(r.section);
  r.column = new internal::BlockColumn(r.section->card());
  // As wide as the card, so that the rules inside reach its border.
  r.section->card()->layout()->addWidget(r.column);

  auto* saveTo = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  r.mark = new internal::MarkSlot(&parts_.uiClock);
  r.mark->setAccessibleName(QStringLiteral("Destination check"));
  saveTo->addItem(r.mark);
  auto* label = new QLabel(view(core::DestinationRowLabel::saveTo));
  label->setFixedWidth(kBoxLabelWidth);
  saveTo->addItem(label);
  saveTo->addSpace();
  r.committing = new kit::OutcomeMark(std::nullopt, &parts_.uiClock);
  r.committing->setAccessibleName(QStringLiteral("Saving"));
  saveTo->addItem(r.committing);
  r.kinds = new QComboBox;
  r.kinds->setAccessibleName(view(core::DestinationRowLabel::saveTo));
  saveTo->addItem(r.kinds);
  QWidget* saveToRow = saveTo;
  // With a channel the row is wrapped in an anchor under the id "general.destination", and the
  // wrapper goes into the column in place of the row. Without one the bare row is added.
  if (parts_.channel) {
    saveToRow = new kit::SettingAnchor(QStringLiteral("general.destination"), saveTo,
                                       *parts_.channel, parts_.uiClock);
  }
  r.column->addRow(saveToRow);
  r.problem = new internal::StatusSlot;
  r.column->addRow(r.problem);
  // QComboBox emits activated only for a choice the user makes, so setting the index in
  // rebuildKinds() never comes back here as a selection. The bounds check covers -1 and an index
  // past the offered list.
  connect(r.kinds, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(rows_->offered.size())) return;
    selectKind(rows_->offered[static_cast<std::size_t>(index)]);
  });

  buildFolderRows();

  notesRows_ =
      new AppleNotesPlaceRows({parts_.notesSetup, parts_.hints, parts_.uiClock, parts_.sys.clock,
                               [this] {
                                 if (parts_.host.openSwitchSheet) parts_.host.openSwitchSheet();
                               },
                               [this] {
                                 // Stages and redraws without applying, unlike the next callback,
                                 // which passes true for both flags and goes on to apply what it
                                 // staged.
                                 stageNotesSelection(false, false);
                                 redraw();
                               },
                               [this] {
                                 stageNotesSelection(true, true);
                                 applyStagedSelection();
                               },
                               parts_.channel, parts_.placeMenuWidth});
  r.column->addRow(notesRows_, false);
  // Without a Notion setup these rows are not made, so redraw() tests notionRows_ before use.
  // rebuildKinds() leaves Notion out of the offer under the same condition.
  if (parts_.notionSetup) {
    notionRows_ =
        new NotionPlaceRows({*parts_.notionSetup, parts_.hints, parts_.uiClock,
                             [this] {
                               stageNotionSelection();
                               applyStagedSelection();
                             },
                             parts_.notionKeeping, parts_.channel, parts_.placeMenuWidth});
    r.column->addRow(notionRows_, false);
  }

  r.messageRule = r.column->addRule();
  r.message = new internal::StatusSlot;
  r.column->addRow(r.message);

  r.quickRule = r.column->addRule();
  r.quick = new internal::ChipSlot;
  r.quickRow = r.column->addRow(
      new kit::SettingsRow({QStringLiteral("Quick notes"), std::nullopt, Qt::AlignVCenter,
                            kit::RowHeight::Single, kAlignedLabelWidth, nullptr},
                           r.quick));

  r.leftRule = r.column->addRule();
  auto* left = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  left->addSpace();
  r.left = new internal::ChipSlot;
  r.left->setElides(true);
  left->addItem(r.left, 1);
  r.recordings = internal::titledButton(QStringLiteral("Recordings"));
  r.recordings->setToolTip(view(kRecordingsTip));
  left->addItem(r.recordings);
  r.leftRow = r.column->addRow(left);
  connect(r.recordings, &QPushButton::clicked, this, [this] {
    if (parts_.host.showRecordings) parts_.host.showRecordings();
  });
  rebuildKinds();
}

// Works in two steps: the items are refilled only if the offer changed, while the current index is
// set every time, because kind_ can change under an unchanged offer.
void DestinationSection::rebuildKinds() {
  Rows& r = *rows_;
  const auto offered =
      core::DestinationStep::offered(pickerStep_->notionEnabled() && parts_.notionSetup != nullptr);
  if (offered != r.offered) {
    r.offered = offered;
    // Clearing and filling a combo box moves its current index, which would signal changes nobody
    // made. This blocker ends with the if block, so the index set further down needs one of its
    // own.
    const QSignalBlocker blocked(r.kinds);
    r.kinds->clear();
    for (Kind kind : offered) {
      r.kinds->addItem(q(core::ConnectorLabel::of(connectorOf(kind))));
    }
    kit::SettingsMetrics::fitPicker(r.kinds, std::nullopt);
  }
  // Stays -1 when kind_ is not on offer, for example Notion selected while it is not enabled. The
  // chooser then shows no selection, and its accessible description is empty.
  int at = -1;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (offered[i] == kind_) at = static_cast<int>(i);
  }
  const QSignalBlocker blocked(r.kinds);
  r.kinds->setCurrentIndex(at);
  r.kinds->setAccessibleDescription(r.kinds->currentText());
}

// Pushes the whole state into the rows, hidden ones included, so callers need not know what
// changed. It does nothing before build(). A call that arrives while one is running is dropped,
// not queued, which stops a setter in here from starting a loop.
void DestinationSection::redraw() {
  if (redrawing_ || !rows_) return;
  redrawing_ = true;
  Rows& r = *rows_;
  // Read once, so that the spinner, the chooser, the place rows and the Recordings button agree
  // within one pass.
  const bool committing = commit_->committing();
  const auto summary = pickerStep_->destinationRowSummary();

  // The same value feeds the mark and its spoken words, so what is seen and what is read out can't
  // drift apart.
  const auto mark = kitOutcome(saveToMark(summary, outcome_, kind_));
  r.mark->set(mark);
  r.mark->setAccessibleDescription(markWords(mark));
  r.committing->setVisible(committing);
  rebuildKinds();
  r.kinds->setEnabled(!committing);
  // The resolution is looked up only when there is no summary; otherwise an empty one is passed in
  // its place.
  const auto problem = saveToProblem(summary,
                                     summary ? core::MeetingDestination::Resolution{}
                                             : pickerStep_->meetingDestinationResolution(),
                                     outcome_, kind_);
  r.problem->set(problem ? std::optional<internal::StatusLine>({q(problem->text), problem->tone})
                         : std::nullopt);

  // Rows of the other kinds are hidden, not destroyed, so switching back finds the same widgets.
  r.obsidian->setVisible(kind_ == Kind::obsidian);
  r.folder->setVisible(kind_ == Kind::markdownFolder);
  redrawFolderRows();
  notesRows_->setVisible(kind_ == Kind::appleNotes);
  notesRows_->setState(notesConfigured_, committing);
  if (notionRows_) {
    notionRows_->setVisible(kind_ == Kind::notion);
    // The notice about the local folder is built only while Notion is not configured; afterwards
    // the rows get nullopt.
    notionRows_->setState(
        notionConfigured_ ? std::nullopt
                          : std::optional<std::string>(NotionCard::localHomeNotice(*pickerStep_)),
        committing);
  }

  const auto& message = commit_->message();
  r.messageRule->setVisible(message.has_value());
  r.message->set(message
                     ? std::optional<internal::StatusLine>({q(*message), kit::StatusTone::Warning})
                     : std::nullopt);

  // When the routes agree, the chip keeps its old text behind the hidden row. It is set again
  // before the row's next use, because both happen in the same pass.
  const bool diverges = quickNoteRouteDiverges(parts_.destinations.routes());
  r.quickRule->setVisible(diverges);
  r.quickRow->setVisible(diverges);
  if (diverges) r.quick->set({q(quickNoteDescription()), kit::StatusTone::Neutral});

  const auto line =
      leftBehindLine(leftBehind_, parts_.destinations.profiles(), pickerStep_->env.home);
  r.leftRule->setVisible(line.has_value());
  r.leftRow->setVisible(line.has_value());
  if (line) r.left->set({q(*line), kit::StatusTone::Warning});
  r.recordings->setEnabled(!committing);
  // Cleared only here, so a return added anywhere above must clear it too, or every later redraw
  // would be dropped.
  redrawing_ = false;
}

}  // namespace klovi::gui::destinations
