/*
 * Places the confirmation panel centred near the window's top edge, or in the screen's top right
 * corner when there is no window. y grows upwards.
 */
#include "klovi/app/routes/copy_confirmation.h"

#include <algorithm>

namespace klovi::app {

ScreenRect CopyConfirmation::frame(ScreenSize size, const std::optional<ScreenRect>& window,
                                   const ScreenRect& screen) {
  const double w = size.width;
  const double h = size.height;
  double x = 0;
  double top = 0;
  if (window) {
    x = window->midX() - w / 2;
    top = window->maxY() - windowTopInset;
  } else {
    x = screen.maxX() - screenMargin - w;
    top = screen.maxY() - screenMargin;
  }
  double y = top - h;
  x = std::min(x, screen.maxX() - screenMargin - w);
  // The lower bound comes last and so wins: a panel too wide for the screen keeps its left edge
  // visible.
  if (x <= screen.x + screenMargin) x = screen.x + screenMargin;
  y = std::min(y, screen.maxY() - screenMargin - h);
  if (y <= screen.y + screenMargin) y = screen.y + screenMargin;
  return {x, y, w, h};
}

}  // namespace klovi::app
