#include "ai/template_heading.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace klovi::gui::ai {
namespace {

// A line as wide as a label lays out one that does not wrap.
constexpr qreal kUnwrapped = 0x01000000;

QPalette::ColorGroup groupOf(const QWidget& widget) {
  if (!widget.isEnabled()) return QPalette::Disabled;
  return widget.isActiveWindow() ? QPalette::Active : QPalette::Inactive;
}

}  // namespace

TemplateHeading::TemplateHeading(const QString& name, const QString& subtitle, QWidget& host)
    : host_(host), name_(name), subtitle_(subtitle) {
  nameLayout_.setCacheEnabled(true);
  captionLayout_.setCacheEnabled(true);
  captionLayout_.setText(subtitle_);
}

void TemplateHeading::setChip(QWidget* chip) {
  chip_ = chip;
  chipHint_ = QSize();
}

QSize TemplateHeading::chipHint() const {
  // Asked for at every measure; the chip measures its text each time.
  if (!chipHint_.isValid()) chipHint_ = chip_->sizeHint();
  return chipHint_;
}

void TemplateHeading::refont() {
  measures_.valid = false;
  heights_.clear();
  shown_.clear();
  captionHeld_ = -1;
  chipHint_ = QSize();
}

bool TemplateHeading::chipShown() const { return chip_ != nullptr && !chip_->isHidden(); }

// As a label's text, laid out by the painter's own rule for a text in a
// rectangle: lines on whole pixels, the font's leading between them.
TemplateHeading::Laid TemplateHeading::layOut(QTextLayout& layout, qreal width) const {
  const qreal leading = QFontMetricsF(layout.font(), &host_).leading();
  Laid laid;
  qreal height = -leading;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    height = std::ceil(height + leading);
    line.setPosition(QPointF(0, height));
    height += line.ascent() + line.descent();
    laid.widest = std::max(laid.widest, line.naturalTextWidth());
  }
  layout.endLayout();
  laid.exact = height;
  laid.height = static_cast<int>(std::ceil(height));
  return laid;
}

TemplateHeading::Laid TemplateHeading::layName(const QString& text) const {
  nameLayout_.setText(text);
  nameLayout_.setFont(QFont(host_.font(), &host_));
  return layOut(nameLayout_, kUnwrapped);
}

const TemplateHeading::Measures& TemplateHeading::measures() const {
  if (measures_.valid) return measures_;
  Measures m;
  m.valid = true;
  // The whole name, laid out once: its width and height, and what is
  // drawn while it fits.
  shown_ = name_;
  nameLaid_ = layName(shown_);
  m.fullWidth = qRound(nameLaid_.widest);
  m.nameHeight = nameLaid_.height;
  m.captionFont = host_.font();
  m.captionFont.setPointSizeF(m.captionFont.pointSizeF() * 0.85);
  captionLayout_.setFont(QFont(m.captionFont, &host_));
  captionHeld_ = -1;
  if (!subtitle_.isEmpty()) {
    m.oneLine = layOut(captionLayout_, kUnwrapped);
    m.wordWidth = captionLayout_.minimumWidth();
    captionHeld_ = kUnwrapped;
    captionLaid_ = m.oneLine;
    measures_ = m;  // the hint's layouts below read the one line
    // A wrapped label's hint: its text at 80 average characters, or half
    // or a quarter of that while it stays short.
    const QFontMetrics fm(m.captionFont, &host_);
    const auto at = [&](int width) {
      const Laid laid = layCaptionAt(std::max(0, width));
      return QSize(static_cast<int>(std::ceil(laid.widest)), laid.height);
    };
    const int tryWidth = fm.averageCharWidth() * 80;
    QSize hint = at(tryWidth);
    if (hint.height() < 4 * fm.lineSpacing() && hint.width() > tryWidth / 2)
      hint = at(tryWidth / 2);
    if (hint.height() < 2 * fm.lineSpacing() && hint.width() > tryWidth / 4)
      hint = at(tryWidth / 4);
    m.captionHint = hint;
    // Its widest word, as found while laying it out on one line.
    m.captionMinimum =
        QSize(static_cast<int>(std::ceil(m.wordWidth)), std::min(m.oneLine.height, hint.height()));
  }
  measures_ = m;
  return measures_;
}

const TemplateHeading::Laid& TemplateHeading::layCaptionAt(qreal width) const {
  // A width the whole text fits in lays it out on one line.
  if (measures_.oneLine.widest <= width) width = kUnwrapped;
  if (captionHeld_ != width) {
    captionLaid_ = layOut(captionLayout_, width);
    captionHeld_ = width;
  }
  return captionLaid_;
}

int TemplateHeading::lineHeight() const {
  const int name = measures().nameHeight;
  return chipShown() ? std::max(name, chipHint().height()) : name;
}

bool TemplateHeading::chipBeside(int width) const {
  return !chipShown() || measures().fullWidth + kChipGap + chipHint().width() <= width;
}

int TemplateHeading::identityHeight(int width) const {
  if (chipBeside(width)) return lineHeight();
  return measures().nameHeight + kLineGap + chipHint().height();
}

int TemplateHeading::captionHeight(int width) const {
  for (const auto& [w, h] : heights_) {
    if (w == width) return h;
  }
  measures();
  const int height = layCaptionAt(std::max(0, width)).height;
  if (heights_.size() == kKept) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

QSize TemplateHeading::sizeHint() const {
  const Measures& m = measures();
  int width = m.fullWidth + (chipShown() ? kChipGap + chipHint().width() : 0);
  int height = lineHeight();
  if (!subtitle_.isEmpty()) {
    width = std::max(width, m.captionHint.width());
    height += kLineGap + m.captionHint.height();
  }
  return {width, height};
}

QSize TemplateHeading::minimumSize() const {
  const Measures& m = measures();
  // The chip may be cut in height, as a widget without a minimum.
  int width = chipShown() ? kChipGap + chipHint().width() : 0;
  int height = m.nameHeight;
  if (!subtitle_.isEmpty()) {
    width = std::max(width, m.captionMinimum.width());
    height += kLineGap + m.captionMinimum.height();
  }
  return {width, height};
}

QSize TemplateHeading::maximumSize() const { return {QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX}; }

bool TemplateHeading::hasHeightForWidth() const { return !subtitle_.isEmpty() || chipShown(); }

int TemplateHeading::heightForWidth(int width) const {
  if (!hasHeightForWidth()) return -1;
  const int identity = identityHeight(width);
  if (subtitle_.isEmpty()) return identity;
  return identity + kLineGap + captionHeight(width);
}

void TemplateHeading::placeName(int room) {
  const Measures& m = measures();
  const QFontMetrics fm(host_.font(), &host_);
  const QString shown = m.fullWidth <= room ? name_ : fm.elidedText(name_, Qt::ElideRight, room);
  if (shown != shown_) {
    shown_ = shown;
    nameLaid_ = layName(shown_);
  }
}

void TemplateHeading::setGeometry(const QRect& rect) {
  geometry_ = rect;
  const Measures& m = measures();
  // Height to spare goes to the caption, which centres its text in it, as
  // the labels' column gave it; a row without a caption centres its name
  // in its height.
  int captionTop = rect.bottom() + 1;
  if (chipBeside(rect.width())) {
    int line = lineHeight();
    if (subtitle_.isEmpty()) {
      line = rect.height();
    } else {
      captionTop = rect.top() + line + kLineGap;
    }
    const int chipWidth = chipShown() ? chipHint().width() : 0;
    const int nameWidth =
        std::clamp(rect.width() - (chipShown() ? kChipGap + chipWidth : 0), 0, m.fullWidth);
    nameRect_ = QRect(rect.left(), rect.top() + (line - m.nameHeight) / 2, nameWidth, m.nameHeight);
    placeName(nameWidth);
    if (chipShown()) {
      chip_->setGeometry(QRect(nameRect_.right() + 1 + kChipGap, rect.top(), chipWidth, line));
    }
  } else {
    // Too narrow for both on one line: the chip goes under the name rather
    // than squeezing it, and the name is cut only where it alone is wider.
    const int block = identityHeight(rect.width());
    const int top =
        subtitle_.isEmpty() ? rect.top() + std::max(0, (rect.height() - block) / 2) : rect.top();
    const int nameWidth = std::clamp(rect.width(), 0, m.fullWidth);
    nameRect_ = QRect(rect.left(), top, nameWidth, m.nameHeight);
    placeName(nameWidth);
    const QSize chip = chipHint();
    chip_->setGeometry(QRect(QPoint(rect.left(), nameRect_.bottom() + 1 + kLineGap), chip));
    captionTop = top + block + kLineGap;
  }
  subtitleRect_ = subtitle_.isEmpty() ? QRect()
                                      : QRect(rect.left(), captionTop, rect.width(),
                                              rect.bottom() + 1 - captionTop);
}

void TemplateHeading::paint(QPainter& painter) const {
  measures();
  const QPalette::ColorGroup group = groupOf(host_);
  const QPalette& palette = host_.palette();
  // Each text centred in its rectangle's height, as a label draws it.
  painter.setPen(palette.color(group, QPalette::WindowText));
  nameLayout_.draw(&painter, QPointF(nameRect_.left(),
                                     nameRect_.top() + (nameRect_.height() - nameLaid_.exact) / 2));
  if (subtitle_.isEmpty()) return;
  const Laid& caption = layCaptionAt(subtitleRect_.width());
  painter.setPen(group == QPalette::Disabled ? palette.color(group, QPalette::WindowText)
                                             : palette.color(group, QPalette::PlaceholderText));
  painter.save();
  painter.setClipRect(subtitleRect_, Qt::IntersectClip);
  captionLayout_.draw(&painter,
                      QPointF(subtitleRect_.left(),
                              subtitleRect_.top() + (subtitleRect_.height() - caption.exact) / 2));
  painter.restore();
}

}  // namespace klovi::gui::ai
