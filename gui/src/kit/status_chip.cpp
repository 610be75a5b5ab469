#include "klovi/gui/kit/status_chip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::kit {
namespace {

constexpr int kMarkGap = 6;

void paintSpinner(QPainter& p, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(box.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
  p.restore();
}

StatusTone toneOf(std::optional<StepOutcome> outcome) {
  if (!outcome) return StatusTone::Neutral;
  return *outcome == StepOutcome::Satisfied ? StatusTone::Ok : StatusTone::Warning;
}

}  // namespace

StatusChip::StatusChip(const QString& text, StatusTone tone, QWidget* parent)
    : QWidget(parent), text_(text), tone_(tone) {
  setAccessibleName(text);
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.9);
  setFont(f);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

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
  return QSize(markWidth() + fm.horizontalAdvance(text_) + 2, std::max(16, fm.height()));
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
    paintSpinner(p, QRectF(0, cy - 5, 10, 10), Brand::secondary(palette()));
  }
  p.setPen(Brand::secondary(palette()));
  p.drawText(QRect(markWidth(), 0, width() - markWidth(), height()),
             Qt::AlignVCenter | Qt::AlignRight, text_);
}

OutcomeMark::OutcomeMark(std::optional<StepOutcome> outcome, QWidget* parent)
    : QWidget(parent), outcome_(outcome) {
  setFixedSize(16, 16);
}

void OutcomeMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!outcome_) {
    paintSpinner(p, QRectF(2, 2, 12, 12), Brand::secondary(palette()));
  } else {
    paintMark(p, *outcome_ == StepOutcome::Satisfied ? Mark::Check : Mark::Cross,
              QRectF(1, 1, 14, 14));
  }
}

ProbeRow::ProbeRow(const ProbeRowOptions& options, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 7, 0, 7);
  layout->setSpacing(10);
  setMinimumHeight(44);
  layout->addWidget(new OutcomeMark(options.outcome, this));
  auto* title = new QLabel(options.title, this);
  layout->addWidget(title);
  layout->addStretch(1);
  const bool unwell = options.outcome && *options.outcome != StepOutcome::Satisfied;
  if (options.note) {
    chip_ = new StatusChip(*options.note, toneOf(options.outcome), this);
  } else if (unwell && options.needsWorkNote) {
    chip_ = new StatusChip(*options.needsWorkNote, StatusTone::Warning, this);
  }
  if (chip_) layout->addWidget(chip_);
}

}  // namespace klovi::gui::kit
