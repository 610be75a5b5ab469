// app::SplitBarLayout: where a label over the split sheet's timeline bar
// starts, so that it stays inside the bar and is centred on its point where
// it can be.
//
// Threading: a pure function; any thread.
#pragma once

namespace klovi::app {

class SplitBarLayout {
 public:
  SplitBarLayout() = delete;

  // The label's leading edge in points: 0 for a label at least as wide as
  // the bar; otherwise `centre` - `labelWidth` / 2, kept within
  // [0, barWidth - labelWidth].
  static double leading(double centre, double labelWidth, double barWidth);
};

}  // namespace klovi::app
