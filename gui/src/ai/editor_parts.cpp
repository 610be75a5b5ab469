/*
 * Builds the small widgets of the template editor: problem lines, glyph buttons and marked
 * captions. Text sits in wrapping labels, while the mark before it is painted by the surrounding
 * widget in a left margin that the layout keeps free. paintGlyph is the shared painter for buttons
 * and captions and hands the warning mark to the kit. Button focus events feed the focus ring,
 * which paintEvent draws after everything else.
 */
#include "ai/editor_parts.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/text_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::ai {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The red of field problems, readable on light and dark windows alike.
QColor problemRed(const QPalette& palette) {
  // Lightness runs from 0 to 255, so 128 splits dark windows from light ones: a window of #202020
  // has lightness 32 and gets the paler red.
  return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x69, 0x61)
                                                           : QColor(0xd7, 0x00, 0x15);
}

// In pixels. A line with a mark keeps 12 + 5 = 17 free on its left.
constexpr int kMark = 12;
constexpr int kMarkGap = 5;

// A wrapping caption line with room on its left for a mark.
QLabel* captionLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setFont(captionFont(label->font()));
  return label;
}

class MarkedLine final : public QWidget {
 public:
  MarkedLine(const QString& text, bool marked, QWidget* parent) : QWidget(parent), marked_(marked) {
    setAccessibleName(text);
    auto* row = new QHBoxLayout(this);
    // An unmarked line gets no left margin, so its text starts flush with the edge.
    row->setContentsMargins(marked ? kMark + kMarkGap : 0, 0, 0, 0);
    label_ = captionLabel(this);
    label_->setText(text);
    label_->setAccessibleName(text);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, problemRed(palette));
    label_->setPalette(palette);
    row->addWidget(label_, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!marked_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred on the first line of text, not on the whole widget, so the mark stays at the top
    // when the text wraps. With a font height of 16 the middle is 8 and the mark covers y 2 to 14.
    const double middle = label_->fontMetrics().height() / 2.0;
    kit::paintMark(painter, kit::Mark::Warning, QRectF(0, middle - kMark / 2.0, kMark, kMark));
  }

 private:
  bool marked_;
  QLabel* label_;
};

}  // namespace

QFont captionFont(const QFont& base) { return kit::scaledFont(base, 0.85); }

void paintGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour) {
  if (glyph == Glyph::Warning) {
    kit::paintMark(p, kit::Mark::Warning, box);
    return;
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke grows with the box but not below 1.2: a 14 wide box gives about 1.56, and boxes
  // under 10.8 wide get the minimum.
  QPen pen(colour, std::max(1.2, box.width() / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The inset of 15 % on each side keeps the round stroke ends inside the box. A box of 14 leaves
  // 9.8 to draw in.
  const QRectF b = box.adjusted(box.width() * 0.15, box.height() * 0.15, -box.width() * 0.15,
                                -box.height() * 0.15);
  const QPointF c = b.center();
  switch (glyph) {
    case Glyph::Plus:
      p.drawLine(QPointF(b.left(), c.y()), QPointF(b.right(), c.y()));
      p.drawLine(QPointF(c.x(), b.top()), QPointF(c.x(), b.bottom()));
      break;
    case Glyph::Up:
    case Glyph::Down: {
      const bool up = glyph == Glyph::Up;
      const double tip = up ? b.top() : b.bottom();
      const double tail = up ? b.bottom() : b.top();
      // The wings end 40 % of the height away from the tip. With a top of 0 and a height of 10, Up
      // has its tip at 0 and wings at 4, Down its tip at 10 and wings at 6.
      const double wing = up ? b.top() + b.height() * 0.4 : b.bottom() - b.height() * 0.4;
      p.drawLine(QPointF(c.x(), tip), QPointF(c.x(), tail));
      p.drawLine(QPointF(c.x(), tip), QPointF(b.left() + b.width() * 0.1, wing));
      p.drawLine(QPointF(c.x(), tip), QPointF(b.right() - b.width() * 0.1, wing));
      break;
    }
    case Glyph::Trash: {
      const double lid = b.top() + b.height() * 0.18;
      p.drawLine(QPointF(b.left(), lid), QPointF(b.right(), lid));
      p.drawLine(QPointF(c.x() - b.width() * 0.15, b.top()),
                 QPointF(c.x() + b.width() * 0.15, b.top()));
      // An open path: the lid line already closes the can at the top. The sides lean inwards, from
      // 12 % of the width at the lid to 20 % at the bottom.
      QPainterPath can;
      can.moveTo(b.left() + b.width() * 0.12, lid);
      can.lineTo(b.left() + b.width() * 0.2, b.bottom());
      can.lineTo(b.right() - b.width() * 0.2, b.bottom());
      can.lineTo(b.right() - b.width() * 0.12, lid);
      p.drawPath(can);
      break;
    }
    case Glyph::Clock:
      p.drawEllipse(b);
      p.drawLine(c, QPointF(c.x(), b.top() + b.height() * 0.2));
      p.drawLine(c, QPointF(c.x() + b.width() * 0.25, c.y()));
      break;
    // Already painted before the painter's state was saved; the case only completes the switch
    // over the enum.
    case Glyph::Warning:
      break;
  }
  p.restore();
}

ProblemLines::ProblemLines(bool marked, QWidget* parent) : QWidget(parent), marked_(marked) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 2, 0, 0);
  column_->setSpacing(2);
  hide();
}

void ProblemLines::setMessages(const std::vector<std::string>& messages) {
  QStringList next;
  for (const auto& message : messages) next << q(message);
  // The same messages again leave the labels standing, so a caller may pass its problems after
  // each check without a rebuild.
  if (next == messages_) return;
  messages_ = next;
  // takeAt gives up only the layout's item, so the widget and the item must each be deleted. The
  // loop ends when the layout is empty and takeAt returns null.
  while (QLayoutItem* item = column_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const QString& message : messages_)
    column_->addWidget(new MarkedLine(message, marked_, this));
  setVisible(!messages_.isEmpty());
}

QStringList ProblemLines::messages() const { return messages_; }

GlyphButton::GlyphButton(Glyph glyph, const QString& name, const QString& text, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
  setAccessibleName(name);
  setText(text);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

QSize GlyphButton::sizeHint() const {
  if (text().isEmpty()) return QSize(24, 24);
  const QFontMetrics metrics(font());
  // Left margin, glyph, gap, text and right margin; a text 40 wide asks for 75. These numbers must
  // agree with the offsets in paintEvent, or the text is cut off or sits unevenly.
  return QSize(8 + 12 + 5 + metrics.horizontalAdvance(text()) + 10,
               std::max(24, metrics.height() + 8));
}

void GlyphButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  QColor ink = pal.color(QPalette::ButtonText);
  if (!isEnabled()) ink.setAlphaF(0.35);
  const QRectF outline = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (!text().isEmpty()) {
    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    p.setBrush(isDown() ? pal.color(QPalette::Midlight) : pal.color(QPalette::Button));
    // The half pixel puts the one pixel border on pixel centres, which keeps it sharp under
    // antialiasing.
    p.drawRoundedRect(outline.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    const double side = 12;
    paintGlyph(p, glyph_, QRectF(8, (height() - side) / 2, side, side), ink);
    p.setPen(ink);
    // The text starts at 8 + 12 + 5 = 25 and its box runs to the right edge, hence the width less
    // 12 and 13.
    p.drawText(QRectF(8 + side + 5, 0, width() - side - 13, height()), Qt::AlignVCenter, text());
  } else {
    if (isDown()) {
      p.setPen(Qt::NoPen);
      p.setBrush(pal.color(QPalette::Midlight));
      p.drawRoundedRect(outline, 5, 5);
    }
    const double side = 14;
    paintGlyph(p, glyph_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), ink);
  }
  ring_.paint(p, pal, outline, 5, 1, 2);
}

void GlyphButton::focusInEvent(QFocusEvent* event) {
  // The ring is told the reason for the focus as well, and the update below repaints the button
  // with the ring's new state.
  ring_.focusIn(event->reason());
  QAbstractButton::focusInEvent(event);
  update();
}

void GlyphButton::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  QAbstractButton::focusOutEvent(event);
  update();
}

CaptionLine::CaptionLine(Glyph glyph, QWidget* parent) : QWidget(parent), glyph_(glyph) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kMark + kMarkGap, 0, 0, 0);
  label_ = captionLabel(this);
  row->addWidget(label_, 1);
  // Must follow the making of the label, because setColour writes into the label's palette.
  setColour(kit::Brand::secondary(palette()));
}

void CaptionLine::setText(const QString& text) {
  label_->setText(text);
  label_->setAccessibleName(text);
  setAccessibleName(text);
}

QString CaptionLine::text() const { return label_->text(); }

// The colour goes two ways: into the label's palette for the text, and into colour_ for the mark,
// which this widget paints itself and so has to repaint.
void CaptionLine::setColour(const QColor& colour) {
  colour_ = colour;
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, colour);
  label_->setPalette(palette);
  update();
}

void CaptionLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double middle = label_->fontMetrics().height() / 2.0;
  paintGlyph(p, glyph_, QRectF(0, middle - kMark / 2.0, kMark, kMark), colour_);
}

}  // namespace klovi::gui::ai
