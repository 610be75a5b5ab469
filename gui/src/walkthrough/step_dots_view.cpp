/*
 * Paints the walkthrough's progress as equal columns, each a mark above its step title.
 * setCurrentIndex() keeps current_ within the titles and asks for a repaint; paintEvent() then
 * compares each column with it to draw a check, a ringed dot or a faint dot. sizeHint() measures
 * with the same font and constants as the painting, so the two must change together.
 */
#include "klovi/gui/walkthrough/step_dots_view.h"

#include <QPainter>
#include <algorithm>

#include "klovi/gui/kit/brand.h"
#include "walkthrough/glyphs.h"

namespace klovi::gui::walkthrough {
namespace {

// The current step's ring reaches 8 plus half its 1.5 pen, 8.75, just inside the half height of 9.
constexpr int kDotBox = 18;
constexpr int kGap = 5;

}  // namespace

StepDotsView::StepDotsView(int currentIndex, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  setCurrentIndex(currentIndex);
}

void StepDotsView::setCurrentIndex(int index) {
  // An index of -1 becomes 0 and one past the end becomes the last, so the lookup below stays in
  // range.
  current_ = std::clamp(index, 0, static_cast<int>(kTitles.size()) - 1);
  setAccessibleName(QStringLiteral("Step %1 of %2: %3")
                        .arg(current_ + 1)
                        .arg(kTitles.size())
                        .arg(QString::fromUtf8(kTitles[static_cast<std::size_t>(current_)])));
  update();
}

QFont StepDotsView::titleFont() const {
  QFont font = this->font();
  font.setPointSizeF(font.pointSizeF() * 0.8);
  return font;
}

QSize StepDotsView::sizeHint() const {
  const QFontMetrics metrics(titleFont());
  int widest = 0;
  for (const char* title : kTitles)
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(title)));
  // The widest title sets the width of every column: at 60 pixels, each gets 68.
  return {static_cast<int>(kTitles.size()) * (widest + 8), kDotBox + kGap + metrics.height()};
}

QSize StepDotsView::minimumSizeHint() const { return sizeHint(); }

void StepDotsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = kit::Brand::ember();
  const QColor secondary = kit::Brand::secondary(palette());
  const QFont font = titleFont();
  const QFontMetrics metrics(font);
  p.setFont(font);
  const int columns = static_cast<int>(kTitles.size());
  const double column = static_cast<double>(width()) / columns;
  for (int i = 0; i < columns; ++i) {
    const QPointF centre(column * i + column / 2, kDotBox / 2.0);
    if (i < current_) {
      internal::paintCheckCircle(p, centre, accent, palette().color(QPalette::Window));
    } else if (i == current_) {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawEllipse(centre, 5, 5);
      // Without clearing the brush the ring would be filled and hide the gap around the dot.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(accent, 1.5));
      p.drawEllipse(centre, 8, 8);
    } else {
      QColor faint = secondary;
      faint.setAlphaF(0.25);
      p.setPen(Qt::NoPen);
      p.setBrush(faint);
      p.drawEllipse(centre, 5, 5);
    }
    // The dot branches can leave the painter with no pen, which would make the title invisible.
    p.setPen(i == current_ ? palette().color(QPalette::WindowText) : secondary);
    const QRectF box(column * i, kDotBox + kGap, column, metrics.height());
    p.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               QString::fromUtf8(kTitles[static_cast<std::size_t>(i)]));
  }
}

}  // namespace klovi::gui::walkthrough
