// kit::Mark: the small painted symbols of the kit (the freedesktop icon
// themes have no coloured check or warning marks of these sizes, and
// painting them keeps the system green and orange exact).
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace klovi::gui::kit {

enum class Mark {
  Check,    // a filled circle in the system green with a white check
  Cross,    // a filled circle in the system orange with a white cross
  Warning,  // a filled triangle in the system orange with a white bar
  Info,     // a ring with an "i", in the given colour
  Search,   // a magnifying glass, in the given colour
  Clear,    // a filled circle in the given colour with a cross cut out
};

// Paints `mark` into `box`; `colour` is used by the marks that take one.
void paintMark(QPainter& painter, Mark mark, const QRectF& box, const QColor& colour = {});

}  // namespace klovi::gui::kit
