/*
 * Reveals a busy bar only after the widget has stayed visible for a set delay, so a short load
 * shows no flicker. Showing the widget arms a timer on the clock, hiding it cancels the timer, and
 * setShown() changes opacity and accessible names together.
 */
#include "klovi/gui/history/history_loading_indicator.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QProgressBar>
#include <chrono>

#include "klovi/app/history/history_entry.h"

namespace klovi::gui::history {

HistoryLoadingIndicator::HistoryLoadingIndicator(kit::UiClock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock), spinner_(new QProgressBar(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->addStretch();
  // An empty range is what makes QProgressBar show its busy animation.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(80, 10);
  layout->addWidget(spinner_);
  layout->addStretch();
  // Laid out from the start, drawn only once revealed.
  auto* opacity = new QGraphicsOpacityEffect(spinner_);
  opacity->setOpacity(0);
  spinner_->setGraphicsEffect(opacity);
}

// The pending callback captures this object, so it must not outlive it.
HistoryLoadingIndicator::~HistoryLoadingIndicator() { reveal_.cancel(); }

void HistoryLoadingIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hiding leaves shown_ as it is, so a bar once revealed appears without delay next time.
  if (shown_ || reveal_.pending()) return;
  const double delay =
      std::chrono::duration<double>(klovi::app::kHistoryLoadingIndicatorDelay).count();
  reveal_ = clock_.after(delay, [this] { setShown(true); });
}

void HistoryLoadingIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  reveal_.cancel();
}

void HistoryLoadingIndicator::setShown(bool shown) {
  shown_ = shown;
  static_cast<QGraphicsOpacityEffect*>(spinner_->graphicsEffect())->setOpacity(shown ? 1 : 0);
  spinner_->setAccessibleName(shown ? "Loading recordings" : QString());
  setAccessibleName(shown ? "Loading recordings" : QString());
}

}  // namespace klovi::gui::history
