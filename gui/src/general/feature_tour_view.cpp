/*
 * Runs the feature tour as a window-modal dialog that shows one card at a time. index_ is the
 * single source for what is on show: next and back change it, then turn() takes a picture of the
 * old look, showCard() rebuilds the content, and the eased value turn_ runs from 0 to 1. On its
 * frames, frame() fades the picture out and moves the dots along. Without motion the same path
 * runs, but turn_ goes straight to its end.
 */
#include "klovi/gui/general/feature_tour_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "general/feature_tour_card.h"
#include "kit/text_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::general {
namespace {

using tour::accent;

// The dots' look with `current` the current dot: each dot's size and colour.
struct DotLook {
  double size;
  QColor colour;
};

// Gives the current dot 9 and full accent, the dots already passed 7 and half accent, and those
// ahead 7 and a faint secondary colour.
DotLook dotLook(int i, int current, const QPalette& palette) {
  if (i == current) return {9, accent(1.0)};
  if (i < current) return {7, accent(0.5)};
  QColor ahead = kit::Brand::secondary(palette);
  ahead.setAlphaF(0.25);
  return {7, ahead};
}

}  // namespace

// The sheet as it looked before a change of card, laid over the sheet and
// fading out, so that the old look gives way to the new one. It leaves out
// the dots, which move by themselves, and takes no clicks: the sheet under
// it is already the new one.
class FeatureTourView::Crossfade : public QWidget {
 public:
  explicit Crossfade(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

  void start(QPixmap before, QRegion area) {
    before_ = std::move(before);
    area_ = std::move(area);
    opacity_ = 1;
    raise();
    show();
  }
  void setOpacity(double opacity) {
    opacity_ = opacity;
    // At the end of the fade the picture is dropped as well as hidden, so a full-size pixmap is
    // not held between turns.
    if (opacity_ <= 0) {
      hide();
      before_ = QPixmap();
      return;
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (before_.isNull()) return;
    QPainter p(this);
    p.setClipRegion(area_);
    p.setOpacity(opacity_);
    p.drawPixmap(0, 0, before_);
  }

 private:
  QPixmap before_;
  QRegion area_;
  double opacity_ = 0;
};

TourDotsView::TourDotsView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Sets the row at rest: from_ equals the current index and progress_ is 1, which discards any turn
// under way. A moving turn therefore has to call setTurn after this. The index counts from 0 and
// the spoken name from 1, so index 0 of 4 reads "Card 1 of 4".
void TourDotsView::set(int count, int currentIndex) {
  count_ = count;
  current_ = currentIndex;
  from_ = currentIndex;
  progress_ = 1;
  setAccessibleName(count > 0 ? QStringLiteral("Card %1 of %2").arg(currentIndex + 1).arg(count)
                              : QString());
  updateGeometry();
  update();
}

void TourDotsView::setTurn(int fromIndex, double progress) {
  from_ = fromIndex;
  progress_ = std::clamp(progress, 0.0, 1.0);
  update();
}

QSize TourDotsView::sizeHint() const {
  // Every dot counts as 7, the current one adds 2, and gaps of 6 lie between them: four dots need
  // 4 * 7 + 2 + 3 * 6 = 48. Without dots the width is 0, not a negative gap.
  return {count_ > 0 ? count_ * 7 + 2 + (count_ - 1) * 6 : 0, 9};
}

void TourDotsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // One dot is 9 and the others 7 at either end of a turn, so the row keeps
  // its width all the way.
  double x = 0;
  for (int i = 0; i < count_; ++i) {
    const DotLook was = dotLook(i, from_, palette());
    const DotLook is = dotLook(i, current_, palette());
    // Halfway through a turn from dot 0 to dot 1 both are 8 wide: one shrinks from 9 while the
    // other grows from 7, and their sum stays 16.
    const double size = was.size + (is.size - was.size) * progress_;
    p.setBrush(kit::mix(was.colour, is.colour, progress_));
    p.drawEllipse(QRectF(x, (height() - size) / 2, size, size));
    x += size + 6;
  }
}

FeatureTourView::FeatureTourView(Parts parts, kit::UiClock& clock, bool reduceMotion,
                                 QWidget* parent)
    : QDialog(parent),
      markSeen_(std::move(parts.markSeen)),
      finish_(std::move(parts.finish)),
      reduceMotion_(reduceMotion),
      steps_(std::move(parts.steps)),
      turn_(
          clock, kTurnSeconds, [this] { frame(); }, 1, kit::EasedValue::Curve::inOut) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Feature tour"));
  setAccessibleName(QStringLiteral("Feature tour"));
  setFixedSize(560, 460);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  auto* header = new QHBoxLayout();
  QLabel* title = kit::textLabel(QString::fromUtf8(kTitle), 1.5, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(title, 1);
  auto* close = new QToolButton(this);
  QIcon cross;
  const QColor secondary = kit::Brand::secondary(palette());
  for (qreal ratio : {1.0, 2.0})
    cross.addPixmap(kit::tinted(kit::Symbol::Close, 16, secondary, ratio));
  close->setIcon(cross);
  close->setIconSize(QSize(16, 16));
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
  nothing_ = kit::textLabel(QString::fromUtf8(kNothing), 1.0, this);
  nothing_->setAlignment(Qt::AlignCenter);
  nothing_->setPalette(kit::Brand::secondaryText(nothing_->palette()));
  column->addWidget(nothing_, 1);

  // Two layers: the buttons' row, and over it the dots, centred on the
  // sheet whichever buttons show.
  auto* footer = new QGridLayout();
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  back_ = new QPushButton(QStringLiteral("Back"), this);
  back_->setAccessibleName(back_->text());
  buttons->addWidget(back_);
  buttons->addStretch(1);
  primary_ = new kit::PrimaryButton(QStringLiteral("Next"), this);
  primary_->setDefault(true);
  buttons->addWidget(primary_);
  footer->addLayout(buttons, 0, 0);
  dots_ = new TourDotsView(this);
  footer->addWidget(dots_, 0, 0, Qt::AlignCenter);
  column->addLayout(footer);
  fade_ = new Crossfade(this);
  connect(back_, &QPushButton::clicked, this, [this] { back(); });
  // The same button serves as Next and Done, so the index decides at the moment of the click. On
  // the last card, or with no steps at all, finish_ is called and the dialog does not close itself
  // here.
  connect(primary_, &QPushButton::clicked, this, [this] {
    if (index_ < static_cast<int>(steps_.size()) - 1) {
      next();
    } else {
      finish_();
    }
  });
  showCard();
}

FeatureTourView::~FeatureTourView() = default;

bool FeatureTourView::turning() const { return turn_.value() < 1; }

// The card on show is marked seen here and not in the constructor, so a dialog that is built but
// not shown marks nothing. Showing it again marks the current card again.
void FeatureTourView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  markCurrentSeen();
}

void FeatureTourView::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  fade_->setGeometry(rect());
}

void FeatureTourView::next() {
  // The size is cast to int before 1 is taken off: with no steps the limit is -1 and the call
  // returns, where an unsigned size would wrap to a huge number.
  if (index_ >= static_cast<int>(steps_.size()) - 1) return;
  const int from = index_;
  ++index_;
  markCurrentSeen();
  turn(from);
}

// Does nothing on the first card. Unlike next, it does not report the card it reaches as seen.
void FeatureTourView::back() {
  if (index_ < 1) return;
  const int from = index_;
  --index_;
  turn(from);
}

void FeatureTourView::markCurrentSeen() {
  if (index_ >= 0 && index_ < static_cast<int>(steps_.size()))
    markSeen_(steps_[static_cast<std::size_t>(index_)].id);
}

// Expects index_ to be changed already but showCard not yet called: the widgets still show the old
// card, and that is what render captures.
void FeatureTourView::turn(int fromIndex) {
  const bool motion = !reduceMotion_ && isVisible();
  if (motion) {
    // The look as it stands now, mid-turn included, is what fades out.
    QPixmap before(size() * devicePixelRatioF());
    before.setDevicePixelRatio(devicePixelRatioF());
    before.fill(palette().color(QPalette::Window));
    render(&before);
    QRegion area(rect());
    // The dots are cut out of the faded area because they animate on their own; the old picture
    // over them would show each dot twice.
    area -= QRect(dots_->mapTo(this, QPoint(0, 0)), dots_->size());
    fade_->setGeometry(rect());
    fade_->start(std::move(before), area);
  }
  showCard();
  // This follows showCard, whose call to dots_->set puts the dots at rest. Going back to 0 first
  // makes each turn run its full length, even when it interrupts another.
  turnFrom_ = fromIndex;
  if (motion) {
    turn_.moveTo(0, true);
    turn_.moveTo(1, false);
  } else {
    turn_.moveTo(1, true);
  }
}

void FeatureTourView::frame() {
  const double t = turn_.value();
  fade_->setOpacity(1 - t);
  dots_->setTurn(turnFrom_, t);
}

void FeatureTourView::showCard() {
  const int count = static_cast<int>(steps_.size());
  const bool shown = index_ >= 0 && index_ < count;
  if (shown) {
    QWidget* content = tour::card(steps_[static_cast<std::size_t>(index_)], scroller_);
    // takeWidget hands the old card over to the caller, so it is deleted here; on the first call
    // there is none, and deleting null does nothing.
    delete scroller_->takeWidget();
    scroller_->setWidget(content);
  }
  scroller_->setVisible(shown);
  nothing_->setVisible(!shown);
  dots_->set(count, index_);
  dots_->setVisible(count > 0);
  back_->setVisible(shown && index_ >= 1);
  // With three steps, index 2 is the last and the button reads Done. With none, count - 1 is -1,
  // so it also reads Done and the sheet can still be finished.
  const bool last = index_ >= count - 1;
  primary_->setText(last ? QStringLiteral("Done") : QStringLiteral("Next"));
  primary_->setAccessibleName(primary_->text());
}

}  // namespace klovi::gui::general
