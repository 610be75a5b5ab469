#include "klovi/gui/kit/setting_anchor.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/reduced_motion.h"

namespace klovi::gui::kit {
namespace {

constexpr double kFrame = 1.0 / 60;
// How far the light reaches beyond its row.
constexpr int kOverhangX = 8;
constexpr int kOverhangY = 4;
constexpr double kScrollWait = 0.09;
constexpr double kScrollSeconds = 0.25;

// The light: a rounded rectangle in the accent colour, below its ancestor's
// other children so the row draws over it.
class Halo : public QWidget {
 public:
  Halo(QWidget* parent, const SettingAnchor& anchor) : QWidget(parent), anchor_(anchor) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double strength = anchor_.highlight();
    if (strength <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette().color(QPalette::Highlight);
    colour.setAlphaF(static_cast<float>(0.3 * strength));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }

 private:
  const SettingAnchor& anchor_;
};

// The control a request for `row` is for: its first Tab stop that is not an
// info mark (a mark only explains the control), else its first stop.
QWidget* controlOf(QWidget* row) {
  const QList<QWidget*> stops = readingOrder({row});
  for (QWidget* stop : stops) {
    if (qobject_cast<InfoHint*>(stop) == nullptr) return stop;
  }
  return stops.isEmpty() ? nullptr : stops.front();
}

}  // namespace

void SettingsFocusChannel::setTarget(std::optional<SettingsFocusTarget> target) {
  if (target == target_) return;
  target_ = std::move(target);
  emit targetChanged();
}

SettingAnchor::SettingAnchor(const QString& id, QWidget* row, SettingsFocusChannel& channel,
                             UiClock& clock, QWidget* parent)
    : QWidget(parent), id_(id), channel_(channel), clock_(clock) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  row->setParent(this);
  layout->addWidget(row);
  seen_ = channel_.target();
  connect(&channel_, &SettingsFocusChannel::targetChanged, this, [this] {
    const auto target = channel_.target();
    const bool changed = target != seen_;
    seen_ = target;
    if (changed && target && target->id == id_ && isVisible()) light(target->nonce);
  });
}

SettingAnchor::~SettingAnchor() {
  cancel();
  if (halo_) delete halo_.data();
}

void SettingAnchor::refresh() {
  if (halo_) halo_->update();
}

void SettingAnchor::placeHalo() {
  // The nearest ancestor with room for the overhang: a card's row holder
  // is as tall as its row, the card around it is not.
  QWidget* host = parentWidget();
  // A move that laying out the halo's host makes while it is placed is
  // placed by the call under way (else each placing starts the next).
  if (!host || placing_) return;
  placing_ = true;
  const QRect placedFor = geometry();
  std::vector<QPointer<QWidget>> between;
  QRect area = geometry().adjusted(-kOverhangX, -kOverhangY, kOverhangX, kOverhangY);
  while (!host->rect().contains(area) && host->parentWidget() && !host->isWindow()) {
    between.emplace_back(host);
    area.translate(host->pos());
    host = host->parentWidget();
  }
  if (!halo_ || halo_->parentWidget() != host) {
    if (halo_) delete halo_.data();
    halo_ = new Halo(host, *this);
  }
  for (const auto& w : watched_) {
    if (w) w->removeEventFilter(this);
  }
  watched_ = std::move(between);
  for (const auto& w : watched_) w->installEventFilter(this);
  installEventFilter(this);
  // What the host does with its children meanwhile may take the light
  // away (a row taken down); it is made again at the next placing.
  const QPointer<QWidget> halo = halo_;
  if (halo) halo->setGeometry(area);
  if (halo) halo->lower();
  if (halo) halo->show();
  placing_ = false;
  // Moved by that layout: placed once more where it settled.
  if (geometry() != placedFor) placeHalo();
}

bool SettingAnchor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
    if (isVisible()) placeHalo();
  }
  return QWidget::eventFilter(watched, event);
}

double SettingAnchor::highlight() const {
  if (length_ <= 0) return to_;
  const double t = std::clamp((clock_.now() - start_) / length_, 0.0, 1.0);
  const double eased = easeIn_ ? t * t : 1 - (1 - t) * (1 - t);
  return from_ + (to_ - from_) * eased;
}

void SettingAnchor::fadeTo(double to, double seconds, bool easeIn) {
  from_ = highlight();
  to_ = to;
  start_ = clock_.now();
  length_ = seconds;
  easeIn_ = easeIn;
  refresh();
  repaintWhileFading();
}

void SettingAnchor::repaintWhileFading() {
  repaint_.cancel();
  if (clock_.now() >= start_ + length_) return;
  repaint_ = clock_.after(kFrame, [this] {
    refresh();
    repaintWhileFading();
  });
}

void SettingAnchor::then(double seconds, std::function<void()> step) {
  step_ = clock_.after(seconds, std::move(step));
}

bool SettingAnchor::reducesMotion() const { return reduceMotion_ || motionReduced(this); }

void SettingAnchor::cancel() {
  step_.cancel();
  consume_.cancel();
  repaint_.cancel();
}

void SettingAnchor::light(int nonce) {
  // A fresh sequence starts from the strength shown now; the old one's
  // steps never run.
  step_.cancel();
  consume_ = clock_.after(0, [this, nonce] {
    channel_.consume(nonce);
    if (QWidget* control = controlOf(this)) control->setFocus(Qt::OtherFocusReason);
  });
  if (reducesMotion()) {
    from_ = to_ = 1;
    length_ = 0;
    refresh();
    then(1.13, [this] { fadeTo(0, 0.4, false); });
    return;
  }
  fadeTo(1, 0.08, true);
  then(0.16, [this] {
    fadeTo(0, 0.08, false);
    then(0.12, [this] {
      fadeTo(1, 0.08, true);
      then(0.85, [this] { fadeTo(0, 0.4, false); });
    });
  });
}

void SettingAnchor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeHalo();
  const auto& target = channel_.target();
  if (target && target->id == id_) light(target->nonce);
}

void SettingAnchor::hideEvent(QHideEvent* event) {
  cancel();
  from_ = to_ = 0;
  length_ = 0;
  if (halo_) halo_->hide();
  QWidget::hideEvent(event);
}

SettingsScrollHost::SettingsScrollHost(SettingsFocusChannel& channel, UiClock& clock,
                                       QWidget* parent)
    : QScrollArea(parent), channel_(channel), clock_(clock), seen_(channel.target()) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  connect(&channel_, &SettingsFocusChannel::targetChanged, this, [this] {
    const auto target = channel_.target();
    const bool changed = target != seen_;
    seen_ = target;
    if (!changed || !target) return;
    // The anchor takes the request on the next turn; the id is kept here.
    std::erase_if(waits_, [](const UiTimer& t) { return !t.pending(); });
    waits_.push_back(clock_.after(kScrollWait, [this, id = target->id] { scrollTo(id); }));
  });
}

SettingsScrollHost::~SettingsScrollHost() {
  for (UiTimer& t : waits_) t.cancel();
  frame_.cancel();
}

bool SettingsScrollHost::reducesMotion() const { return reduceMotion_ || motionReduced(this); }

void SettingsScrollHost::scrollTo(const QString& id) {
  if (!widget()) return;
  const SettingAnchor* row = nullptr;
  for (const SettingAnchor* a : widget()->findChildren<SettingAnchor*>()) {
    if (a->settingId() == id && a->isVisibleTo(widget())) {
      row = a;
      break;
    }
  }
  if (!row) return;
  const int centre = row->mapTo(widget(), QPoint(0, row->height() / 2)).y();
  QScrollBar* bar = verticalScrollBar();
  const int to = std::clamp(centre - viewport()->height() / 2, bar->minimum(), bar->maximum());
  frame_.cancel();
  if (reducesMotion()) {
    bar->setValue(to);
    return;
  }
  from_ = bar->value();
  to_ = to;
  start_ = clock_.now();
  glide();
}

void SettingsScrollHost::glide() {
  const double t = std::clamp((clock_.now() - start_) / kScrollSeconds, 0.0, 1.0);
  const double eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
  verticalScrollBar()->setValue(from_ + static_cast<int>(std::lround((to_ - from_) * eased)));
  if (t < 1) frame_ = clock_.after(kFrame, [this] { glide(); });
}

}  // namespace klovi::gui::kit
