#include "klovi/gui/kit/settings_layout.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "kit/wrapped_label.h"
#include "klovi/gui/kit/info_hint.h"

namespace klovi::gui::kit {
namespace {

constexpr int kCardSide = 16;

QColor separator(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.12f);
  return c;
}

class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), separator(palette()));
  }
};

}  // namespace

int minimumContentHeight(RowHeight height) {
  switch (height) {
    case RowHeight::Single:
      return 30;
    case RowHeight::Double:
      return 60;
    case RowHeight::Triple:
      return 90;
  }
  return 30;
}

SettingsRow::SettingsRow(const SettingsRowOptions& options, QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 7, 0, 7);
  layout->setSpacing(10);
  setMinimumHeight(minimumContentHeight(options.height) + 14);

  auto* column = new QWidget(this);
  column->setFixedWidth(options.labelWidth);
  auto* columnLayout = new QHBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(5);
  // Its heights are kept: a settings page asks every row again at each
  // layout pass.
  label_ = new WrappedLabel(options.label, column);
  const bool hasInfo = options.info && options.presenter;
  // A wrapping label asks for little width; it gets what it needs up to
  // the column, and wraps only past it.
  label_->setMinimumWidth(std::min(label_->fontMetrics().horizontalAdvance(options.label) + 1,
                                   options.labelWidth - (hasInfo ? 30 : 0)));
  columnLayout->addWidget(label_, 0, Qt::AlignVCenter);
  if (hasInfo) {
    info_ = new InfoHint(*options.info, *options.presenter, column);
    if (!options.label.isEmpty()) info_->setSubject(options.label);
    columnLayout->addWidget(info_, 0, Qt::AlignVCenter);
  }
  columnLayout->addStretch(1);
  layout->addWidget(column, 0, options.alignment);
  layout->addStretch(1);
  if (trailing_) {
    trailing_->setParent(this);
    layout->addWidget(trailing_, 0, options.alignment);
  }
}

SettingsCard::SettingsCard(bool padded, QWidget* parent) : QFrame(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(0);
  layout_->setContentsMargins(0, padded ? 4 : 0, 0, padded ? 4 : 0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsCard::addRow(QWidget* row) {
  auto* holder = new QWidget(this);
  auto* l = new QHBoxLayout(holder);
  l->setContentsMargins(kCardSide, 0, kCardSide, 0);
  l->addWidget(row);
  layout_->addWidget(holder);
}

QWidget* SettingsCard::addRule() {
  auto* rule = new Rule(this);
  layout_->addWidget(rule);
  return rule;
}

void SettingsCard::paintEvent(QPaintEvent*) {
  constexpr double kRadius = 8;
  // The side of each corner's square: the radius and the line.
  constexpr int kCorner = 9;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor line = separator(palette());
  const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The line is translucent, and a translucent line stroked along a tall
  // card is blended pixel by pixel down both sides, in milliseconds for a
  // card a screen tall. Where the card's pixels are the screen's, it is
  // drawn in parts with the same pixels: the fill as it was, the straight
  // parts of the line (one wide, on whole pixels, so each pixel is covered
  // whole) as rows and columns, and the corners as a small card's corners.
  const int w = width();
  const int h = height();
  if (p.device()->devicePixelRatio() != 1.0 || w < 2 * kCorner + 2 || h < 2 * kCorner + 2) {
    p.setPen(QPen(line, 1));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(outline, kRadius, kRadius);
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::Base));
  p.drawRoundedRect(outline, kRadius, kRadius);
  p.fillRect(QRect(kCorner, 0, w - 2 * kCorner, 1), line);
  p.fillRect(QRect(kCorner, h - 1, w - 2 * kCorner, 1), line);
  // A column drawn as an image is blended in one pass.
  QImage side(1, h - 2 * kCorner, QImage::Format_ARGB32_Premultiplied);
  side.fill(qPremultiply(line.rgba()));
  p.drawImage(QPoint(0, kCorner), side);
  p.drawImage(QPoint(w - 1, kCorner), side);
  p.setPen(QPen(line, 1));
  p.setBrush(Qt::NoBrush);
  const int small = 2 * kCorner + 2;
  for (const bool right : {false, true}) {
    for (const bool bottom : {false, true}) {
      const QPoint square(right ? w - kCorner : 0, bottom ? h - kCorner : 0);
      const QPoint card(right ? w - small : 0, bottom ? h - small : 0);
      p.save();
      p.setClipRect(QRect(square, QSize(kCorner, kCorner)));
      p.drawRoundedRect(QRectF(QRect(card, QSize(small, small))).adjusted(0.5, 0.5, -0.5, -0.5),
                        kRadius, kRadius);
      p.restore();
    }
  }
}

SettingsSection::SettingsSection(const SettingsSectionOptions& options, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(7);
  if (options.title) {
    header_ = new QWidget(this);
    auto* h = new QHBoxLayout(header_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    auto* title = new QLabel(*options.title, header_);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    h->addWidget(title);
    if (options.info && options.presenter) {
      auto* info = new InfoHint(*options.info, *options.presenter, header_);
      if (!options.title->isEmpty()) info->setSubject(*options.title);
      h->addWidget(info);
    }
    h->addSpacing(8);
    h->addStretch(1);
    if (options.trailing) {
      options.trailing->setParent(header_);
      h->addWidget(options.trailing);
    }
    layout->addWidget(header_);
  } else if (options.trailing) {
    // Not shown without a title, but still the section's to delete.
    options.trailing->setParent(this);
    options.trailing->hide();
  }
  card_ = new SettingsCard(true, this);
  layout->addWidget(card_);
}

}  // namespace klovi::gui::kit
