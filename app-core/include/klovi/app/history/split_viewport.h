// app::SplitViewport: which transcript rows of the split sheet are on
// screen, and the stretch of the recording they cover, which the timeline
// marks. Observed on its own, so scrolling does not redraw the editor.
//
// Threading: main thread only.
#pragma once

#include <QObject>
#include <optional>
#include <set>
#include <utility>

#include "klovi/app/history/split_plan.h"

namespace klovi::app {

class SplitViewport : public QObject {
  Q_OBJECT

 public:
  explicit SplitViewport(QObject* parent = nullptr) : QObject(parent) {}

  // Indices into the plan's segments.
  const std::set<int>& visible() const { return visible_; }
  // Each emits visibleChanged.
  void appeared(int index);
  void disappeared(int index);

  // From the start of the lowest visible segment to the end of the highest
  // (never before that start); none when nothing is visible or an index
  // lies outside `plan`'s segments.
  std::optional<std::pair<double, double>> range(const SplitPlan& plan) const;

 signals:
  void visibleChanged();

 private:
  std::set<int> visible_;
};

}  // namespace klovi::app
