/*
 * Keeps an ordered set of the segment indexes now visible and turns its lowest and highest members
 * into one time span over a plan.
 */
#include "klovi/app/history/split_viewport.h"

#include <algorithm>

namespace klovi::app {

void SplitViewport::appeared(int index) {
  visible_.insert(index);
  emit visibleChanged();
}

void SplitViewport::disappeared(int index) {
  visible_.erase(index);
  emit visibleChanged();
}

std::optional<std::pair<double, double>> SplitViewport::range(const SplitPlan& plan) const {
  if (visible_.empty()) return std::nullopt;
  const int lowest = *visible_.begin();
  const int highest = *visible_.rbegin();
  // Indexes left from a longer plan give no range instead of reading past its segments.
  if (lowest < 0 || highest >= static_cast<int>(plan.segments().size())) return std::nullopt;
  const double start = plan.segments()[lowest].start;
  return std::pair(start, std::max(start, plan.segments()[highest].end));
}

}  // namespace klovi::app
