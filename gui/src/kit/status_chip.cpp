/*
 * Draws small status widgets: a chip of a mark and a short text, a bare outcome mark, and a row
 * that puts a mark, a title and perhaps a chip side by side. A chip or mark that is busy owns a
 * spinner, which its show and hide events start and stop and its paintEvent() draws. The row hands
 * its clock down to the mark, so a null clock there leaves the arc standing still.
 */
#include "klovi/gui/kit/status_chip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "kit/spinner.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::kit {
namespace {

constexpr int kMarkGap = 6;

// No outcome yet gives Neutral, not Busy: in a row the turning is left to the OutcomeMark, and the
// chip is text alone.
StatusTone toneOf(std::optional<StepOutcome> outcome) {
  if (!outcome) return StatusTone::Neutral;
  return *outcome == StepOutcome::Satisfied ? StatusTone::Ok : StatusTone::Warning;
}

}  // namespace

StatusChip::StatusChip(const QString& text, StatusTone tone, QWidget* parent)
    : StatusChip(text, tone, nullptr, parent) {}

StatusChip::StatusChip(const QString& text, StatusTone tone, UiClock& clock, QWidget* parent)
    : StatusChip(text, tone, &clock, parent) {}

StatusChip::~StatusChip() = default;

double StatusChip::spinAngle() const { return spinner_ ? spinner_->angle() : 90; }

void StatusChip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (spinner_) spinner_->shown();
}

void StatusChip::hideEvent(QHideEvent* event) {
  if (spinner_) spinner_->hidden();
  QWidget::hideEvent(event);
}

StatusChip::StatusChip(const QString& text, StatusTone tone, UiClock* clock, QWidget* parent)
    : QWidget(parent), text_(text), tone_(tone) {
  // Only a Busy chip gets a spinner, so every other use of the pointer checks it first, except the
  // Busy branch of paintEvent(), which relies on this line.
  if (tone == StatusTone::Busy) spinner_ = std::make_unique<Spinner>(*this, clock);
  setAccessibleName(text);
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.9);
  setFont(f);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

// The room kept at the left for the mark, shared by sizeHint(), shownText() and paintEvent() so
// that they agree on where the text begins. The 7 and 10 match the dot and the spinner box drawn
// in paintEvent(); change them together.
int StatusChip::markWidth() const {
  switch (tone_) {
    case StatusTone::Ok:
    case StatusTone::Warning:
      return 7 + kMarkGap;
    case StatusTone::Busy:
      return 10 + kMarkGap;
    case StatusTone::Neutral:
      return 0;
  }
  return 0;
}

QSize StatusChip::sizeHint() const {
  const QFontMetrics fm(font());
  // Two pixels more than mark and text need, so at its hinted width the text is not elided. A dot
  // before a 50 px text asks for 13 + 50 + 2 = 65.
  return QSize(markWidth() + fm.horizontalAdvance(text_) + 2, std::max(16, fm.height()));
}

QString StatusChip::shownText() const {
  // The width is held at zero for a chip narrower than its mark.
  return fontMetrics().elidedText(text_, Qt::ElideRight, std::max(0, width() - markWidth()));
}

void StatusChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double cy = height() / 2.0;
  if (tone_ == StatusTone::Ok || tone_ == StatusTone::Warning) {
    p.setPen(QPen(QColor(0, 0, 0, 46), 0.5));
    p.setBrush(tone_ == StatusTone::Ok ? Brand::systemGreen() : Brand::systemOrange());
    p.drawEllipse(QRectF(0, cy - 3.5, 7, 7));
  } else if (tone_ == StatusTone::Busy) {
    spinner_->paint(p, QRectF(0, cy - 5, 10, 10), Brand::secondary(palette()));
  }
  p.setPen(Brand::secondary(palette()));
  // The text keeps to the right edge while the mark stays at the left, so any spare width falls
  // between them.
  p.drawText(QRect(markWidth(), 0, width() - markWidth(), height()),
             Qt::AlignVCenter | Qt::AlignRight, shownText());
}

OutcomeMark::OutcomeMark(std::optional<StepOutcome> outcome, QWidget* parent)
    : OutcomeMark(outcome, nullptr, parent) {}

OutcomeMark::OutcomeMark(std::optional<StepOutcome> outcome, UiClock* clock, QWidget* parent)
    : QWidget(parent), outcome_(outcome) {
  setFixedSize(16, 16);
  // A missing outcome means the step is still running. paintEvent() tests outcome_ and then uses
  // the spinner unchecked, so the two must go together.
  if (!outcome_) spinner_ = std::make_unique<Spinner>(*this, clock);
}

OutcomeMark::~OutcomeMark() = default;

double OutcomeMark::spinAngle() const { return spinner_ ? spinner_->angle() : 90; }

void OutcomeMark::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (spinner_) spinner_->shown();
}

void OutcomeMark::hideEvent(QHideEvent* event) {
  if (spinner_) spinner_->hidden();
  QWidget::hideEvent(event);
}

void OutcomeMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!outcome_) {
    spinner_->paint(p, QRectF(2, 2, 12, 12), Brand::secondary(palette()));
  } else {
    paintMark(p, *outcome_ == StepOutcome::Satisfied ? Mark::Check : Mark::Cross,
              QRectF(1, 1, 14, 14));
  }
}

ProbeRow::ProbeRow(const ProbeRowOptions& options, QWidget* parent) : QWidget(parent) {
  build(options, nullptr);
}

ProbeRow::ProbeRow(const ProbeRowOptions& options, UiClock& clock, QWidget* parent)
    : QWidget(parent) {
  build(options, &clock);
}

// Shared by both constructors; a null clock means the row was made without one.
void ProbeRow::build(const ProbeRowOptions& options, UiClock* clock) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 7, 0, 7);
  layout->setSpacing(10);
  setMinimumHeight(44);
  mark_ = new OutcomeMark(options.outcome, clock, this);
  layout->addWidget(mark_);
  auto* title = new QLabel(options.title, this);
  layout->addWidget(title);
  layout->addStretch(1);
  // False while there is no outcome, so a running step never shows the needs-work note.
  const bool unwell = options.outcome && *options.outcome != StepOutcome::Satisfied;
  // An explicit note wins over needsWorkNote, whatever the outcome.
  if (options.note) {
    chip_ = clock ? new StatusChip(*options.note, toneOf(options.outcome), *clock, this)
                  : new StatusChip(*options.note, toneOf(options.outcome), this);
  } else if (unwell && options.needsWorkNote) {
    chip_ = new StatusChip(*options.needsWorkNote, StatusTone::Warning, this);
  }
  if (chip_) layout->addWidget(chip_);
}

}  // namespace klovi::gui::kit
