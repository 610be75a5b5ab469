#include "klovi/gui/general/feature_tour_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/primary_button.h"

namespace klovi::gui::general {
namespace {

QLabel* paragraph(const QString& text, double scale, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  return label;
}

QColor accent(double alpha) {
  QColor colour = kit::Brand::ember();
  colour.setAlphaF(alpha);
  return colour;
}

// A rounded box in the accent colour behind its children.
class AccentBox : public QWidget {
 public:
  AccentBox(double fill, double outline, QWidget* parent)
      : QWidget(parent), fill_(fill), outline_(outline) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, accent(fill_));
    p.setPen(QPen(accent(outline_), 1));
    p.drawPath(shape);
  }

 private:
  double fill_;
  double outline_;
};

QWidget* card(const klovi::app::FeatureTourStep& step, QWidget* parent) {
  auto* card = new QWidget(parent);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  QLabel* title = paragraph(QString::fromStdString(step.title), 1.25, card);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(paragraph(QString::fromStdString(step.body), 0.95, card));
  if (!step.blocks.empty()) {
    for (const auto& block : step.blocks) {
      auto* box = new AccentBox(0.08, 0.20, card);
      auto* rows = new QVBoxLayout(box);
      rows->setContentsMargins(12, 12, 12, 12);
      rows->setSpacing(4);
      QLabel* name = paragraph(QString::fromStdString(block.title), 0.95, box);
      QFont semibold = name->font();
      semibold.setWeight(QFont::DemiBold);
      name->setFont(semibold);
      rows->addWidget(name);
      rows->addWidget(paragraph(QString::fromStdString(block.body), 0.95, box));
      if (block.command) {
        QLabel* command = paragraph(QStringLiteral("Command palette \u2192 \"") +
                                        QString::fromStdString(*block.command) + QLatin1Char('"'),
                                    0.85, box);
        command->setPalette(kit::Brand::secondaryText(command->palette()));
        rows->addWidget(command);
      }
      column->addWidget(box);
    }
  } else if (step.tryIt) {
    auto* box = new AccentBox(0.10, 0.30, card);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->addWidget(paragraph(QString::fromStdString(*step.tryIt), 0.95, box));
    column->addWidget(box);
  }
  column->addStretch(1);
  return card;
}

}  // namespace

TourDotsView::TourDotsView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TourDotsView::set(int count, int currentIndex) {
  count_ = count;
  current_ = currentIndex;
  setAccessibleName(count > 0 ? QStringLiteral("Card %1 of %2").arg(currentIndex + 1).arg(count)
                              : QString());
  updateGeometry();
  update();
}

QSize TourDotsView::sizeHint() const {
  return {count_ > 0 ? count_ * 7 + 2 + (count_ - 1) * 6 : 0, 9};
}

void TourDotsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  double x = 0;
  for (int i = 0; i < count_; ++i) {
    const double size = i == current_ ? 9 : 7;
    QColor colour = i == current_  ? accent(1.0)
                    : i < current_ ? accent(0.5)
                                   : kit::Brand::secondary(palette());
    if (i > current_) colour.setAlphaF(0.25);
    p.setBrush(colour);
    p.drawEllipse(QRectF(x, (height() - size) / 2, size, size));
    x += size + 6;
  }
}

FeatureTourView::FeatureTourView(app::AppModel& model, QWidget* parent)
    : QDialog(parent), model_(model), steps_(model.tourSteps()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Feature tour"));
  setAccessibleName(QStringLiteral("Feature tour"));
  setFixedSize(560, 460);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  auto* header = new QHBoxLayout();
  QLabel* title = paragraph(QString::fromUtf8(kTitle), 1.5, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(title, 1);
  auto* close = new QToolButton(this);
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  close->setFocusPolicy(Qt::NoFocus);
  close->setToolTip(QString::fromUtf8(kCloseTip));
  close->setAccessibleName(QStringLiteral("Close"));
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroller_, 1);
  nothing_ = paragraph(QString::fromUtf8(kNothing), 1.0, this);
  nothing_->setAlignment(Qt::AlignCenter);
  nothing_->setPalette(kit::Brand::secondaryText(nothing_->palette()));
  column->addWidget(nothing_, 1);

  auto* footer = new QHBoxLayout();
  footer->setSpacing(10);
  back_ = new QPushButton(QStringLiteral("Back"), this);
  back_->setAccessibleName(back_->text());
  footer->addWidget(back_);
  footer->addStretch(1);
  dots_ = new TourDotsView(this);
  footer->addWidget(dots_);
  footer->addStretch(1);
  primary_ = new kit::PrimaryButton(QStringLiteral("Next"), this);
  primary_->setDefault(true);
  footer->addWidget(primary_);
  column->addLayout(footer);
  connect(back_, &QPushButton::clicked, this, [this] { back(); });
  connect(primary_, &QPushButton::clicked, this, [this] {
    if (index_ < static_cast<int>(steps_.size()) - 1) {
      next();
    } else {
      model_.finishTour();
    }
  });
  showCard();
}

void FeatureTourView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  markCurrentSeen();
}

void FeatureTourView::next() {
  if (index_ >= static_cast<int>(steps_.size()) - 1) return;
  ++index_;
  markCurrentSeen();
  showCard();
}

void FeatureTourView::back() {
  if (index_ < 1) return;
  --index_;
  showCard();
}

void FeatureTourView::markCurrentSeen() {
  if (index_ >= 0 && index_ < static_cast<int>(steps_.size()))
    model_.markTourStepSeen(steps_[static_cast<std::size_t>(index_)].id);
}

void FeatureTourView::showCard() {
  const int count = static_cast<int>(steps_.size());
  const bool shown = index_ >= 0 && index_ < count;
  if (shown) {
    QWidget* content = card(steps_[static_cast<std::size_t>(index_)], scroller_);
    delete scroller_->takeWidget();
    scroller_->setWidget(content);
  }
  scroller_->setVisible(shown);
  nothing_->setVisible(!shown);
  dots_->set(count, index_);
  dots_->setVisible(count > 0);
  back_->setVisible(shown && index_ >= 1);
  const bool last = index_ >= count - 1;
  primary_->setText(last ? QStringLiteral("Done") : QStringLiteral("Next"));
  primary_->setAccessibleName(primary_->text());
}

}  // namespace klovi::gui::general
