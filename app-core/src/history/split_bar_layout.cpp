/*
 * Places a label centred on a point of a bar, shifted as needed to stay inside the bar.
 */
#include "klovi/app/history/split_bar_layout.h"

#include <algorithm>

namespace klovi::app {

double SplitBarLayout::leading(double centre, double labelWidth, double barWidth) {
  if (labelWidth >= barWidth) return 0;
  double edge = centre - labelWidth / 2;
  // Negated so that a NaN edge becomes 0 too.
  if (!(edge > 0)) edge = 0;
  return std::min(edge, barWidth - labelWidth);
}

}  // namespace klovi::app
