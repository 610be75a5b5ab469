#include "klovi/gui/kit/setting_anchor.h"

#include <QPainter>
#include <QVBoxLayout>

namespace klovi::gui::kit {
namespace {

constexpr double kFrame = 1.0 / 60;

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
  // The light draws behind the row and never takes its clicks.
  setAttribute(Qt::WA_StyledBackground, false);
  seen_ = channel_.target();
  connect(&channel_, &SettingsFocusChannel::targetChanged, this, [this] {
    const auto target = channel_.target();
    const bool changed = target != seen_;
    seen_ = target;
    if (changed && target && target->id == id_ && isVisible()) light(target->nonce);
  });
}

SettingAnchor::~SettingAnchor() { cancel(); }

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
  update();
  repaintWhileFading();
}

void SettingAnchor::repaintWhileFading() {
  repaint_.cancel();
  if (clock_.now() >= start_ + length_) return;
  repaint_ = clock_.after(kFrame, [this] {
    update();
    repaintWhileFading();
  });
}

void SettingAnchor::then(double seconds, std::function<void()> step) {
  step_ = clock_.after(seconds, std::move(step));
}

void SettingAnchor::cancel() {
  step_.cancel();
  consume_.cancel();
  repaint_.cancel();
}

void SettingAnchor::light(int nonce) {
  // A fresh sequence starts from the strength shown now; the old one's
  // steps never run.
  step_.cancel();
  consume_ = clock_.after(0, [this, nonce] { channel_.consume(nonce); });
  if (reduceMotion_) {
    from_ = to_ = 1;
    length_ = 0;
    update();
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
  const auto& target = channel_.target();
  if (target && target->id == id_) light(target->nonce);
}

void SettingAnchor::hideEvent(QHideEvent* event) {
  cancel();
  from_ = to_ = 0;
  length_ = 0;
  update();
  QWidget::hideEvent(event);
}

void SettingAnchor::paintEvent(QPaintEvent*) {
  const double strength = highlight();
  if (strength <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor colour = palette().color(QPalette::Highlight);
  colour.setAlphaF(static_cast<float>(0.3 * strength));
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

}  // namespace klovi::gui::kit
