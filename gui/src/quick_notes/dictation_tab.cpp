/*
 * Puts a note about quick notes switching off above a DictationBlock, both following the same
 * model. While the tab is shown, a timer that re-arms itself has the model refresh its trust
 * state; showing the tab starts it, and hiding or destroying the tab stops it.
 */
#include "klovi/gui/quick_notes/dictation_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "kit/symbol_mark.h"
#include "kit/wrapped_label.h"
#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::quick_notes {
namespace {

namespace voice = klovi::voice;

}  // namespace

DictationTab::DictationTab(DictationBlock::Parts parts, QWidget* parent)
    : QWidget(parent), parts_(parts) {
  setObjectName(QStringLiteral("dictation"));
  setAccessibleName(QStringLiteral("Dictation"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  note_ = new QWidget(this);
  auto* line = new QHBoxLayout(note_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(5);
  auto* mark = new kit::SymbolMark(kit::Symbol::Paused, 16, note_);
  line->addWidget(mark, 0, Qt::AlignTop);
  const QString switching = QString::fromUtf8(
      voice::DictationSettingsPolicy::kQuickNotesSwitchingOffNote.data(),
      static_cast<qsizetype>(voice::DictationSettingsPolicy::kQuickNotesSwitchingOffNote.size()));
  auto* text = new kit::WrappedLabel(switching, note_);
  text->setAccessibleName(switching);
  QFont caption = text->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.9);
  text->setFont(caption);
  text->setForegroundRole(QPalette::PlaceholderText);
  text->setWordWrap(true);
  line->addWidget(text, 1);
  column->addWidget(note_);
  block_ = new DictationBlock(parts_, this);
  column->addWidget(block_);
  column->addStretch(1);
  connect(&parts_.model, &voice::DictationBlockModel::changed, this, &DictationTab::refresh);
  refresh();
}

// The scheduled callback captures this, so it must not fire after the tab is gone.
DictationTab::~DictationTab() { trustTick_.cancel(); }

void DictationTab::refresh() {
  const voice::DictationBlockModel& model = parts_.model;
  // Needs both: quick notes off in the model while the runtime still has voice capture. Once the
  // capture is gone too, the note goes.
  note_->setVisible(!model.quickNotesEnabled() && model.runtime().voiceCapture);
}

void DictationTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Drops a tick still pending, so a repeated show does not start a second chain beside the first.
  trustTick_.cancel();
  tick();
}

// Refreshes first and schedules afterwards, so a tab just shown is brought up to date without
// waiting for an interval.
void DictationTab::tick() {
  parts_.model.refreshTrust();
  trustTick_ = parts_.clock.after(kTrustInterval, [this] { tick(); });
}

void DictationTab::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  trustTick_.cancel();
  parts_.model.cancelTestInsertion();
}

}  // namespace klovi::gui::quick_notes
