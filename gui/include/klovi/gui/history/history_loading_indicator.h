// history::HistoryLoadingIndicator: the busy spinner of a recordings list
// that is still loading. It stays invisible (and silent to assistive
// technologies) for its first half second on screen, so a quick first read
// never flashes it; leaving the screen earlier cancels its reveal.
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/gui/kit/ui_clock.h"

class QProgressBar;

namespace klovi::gui::history {

class HistoryLoadingIndicator : public QWidget {
 public:
  // Requires: `clock` outlives the indicator.
  explicit HistoryLoadingIndicator(kit::UiClock& clock, QWidget* parent = nullptr);
  ~HistoryLoadingIndicator() override;

  bool shown() const { return shown_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setShown(bool shown);

  kit::UiClock& clock_;
  kit::UiTimer reveal_;
  QProgressBar* spinner_;
  bool shown_ = false;
};

}  // namespace klovi::gui::history
