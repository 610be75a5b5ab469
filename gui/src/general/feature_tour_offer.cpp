/*
 * Shows the offer to take the feature tour as a rounded, tinted card: a symbol, a question, a
 * caption and two buttons. The constructor lays everything out and hands the two callbacks to the
 * buttons; after that the widget holds no state of its own, and paintEvent draws only the
 * background behind the children. Hiding the card after an answer is left to the callbacks.
 */
#include "klovi/gui/general/feature_tour_offer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/symbol_mark.h"
#include "kit/wrapped_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/primary_button.h"

namespace klovi::gui::general {

FeatureTourOffer::FeatureTourOffer(Parts parts, QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Tour offer"));
  auto* card = new QHBoxLayout(this);
  card->setContentsMargins(12, 12, 12, 12);
  card->setSpacing(12);
  auto* map = new kit::SymbolMark(kit::Symbol::Tour, 20, kit::Brand::ember(), this);
  map->setObjectName(QStringLiteral("tourSymbol"));
  card->addWidget(map, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  card->addLayout(column, 1);
  auto* question = new QLabel(QString::fromUtf8(kQuestion), this);
  QFont medium = question->font();
  medium.setWeight(QFont::Medium);
  question->setFont(medium);
  column->addWidget(question);
  auto* later = new kit::WrappedLabel(QString::fromUtf8(kLater), this);
  QFont caption = later->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  later->setFont(caption);
  later->setPalette(kit::Brand::secondaryText(later->palette()));
  column->addWidget(later);
  auto* row = new QHBoxLayout();
  // The 2 on top adds to the column's spacing of 6, so the buttons stand 8 below the caption.
  row->setContentsMargins(0, 2, 0, 0);
  row->setSpacing(10);
  auto* take = new kit::PrimaryButton(QStringLiteral("Take the tour"), this);
  take->setAccessibleName(take->text());
  auto* decline = new QPushButton(QStringLiteral("Maybe later"), this);
  decline->setAccessibleName(decline->text());
  row->addWidget(take);
  row->addWidget(decline);
  row->addStretch(1);
  column->addLayout(row);
  // Each callback moves into its button's connection, so parts must not be used for it afterwards.
  // A click calls it without a check, so both have to be set.
  connect(take, &QPushButton::clicked, this, [open = std::move(parts.openTour)] { open(); });
  connect(decline, &QPushButton::clicked, this,
          [decline = std::move(parts.decline)] { decline(); });
}

void FeatureTourOffer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = kit::Brand::ember();
  fill.setAlphaF(0.08);
  QColor outline = kit::Brand::ember();
  outline.setAlphaF(0.25);
  QPainterPath shape;
  // The half-unit inset keeps the 1-wide outline within the widget's edge.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(shape, fill);
  p.setPen(QPen(outline, 1));
  p.drawPath(shape);
}

}  // namespace klovi::gui::general
