// kit::HairlineRule: a horizontal rule one pixel thick, as a plain
// QFrame::HLine draws it (the frame's text colour, across its width, on
// the middle row of its height), filled as one row where a device pixel is
// a pixel. There QFrame draws its line through the pen's one-pixel
// stroker, which hands the raster engine each pixel as a span of its own;
// the engine shares any fill of more than a few dozen spans among the
// application's thread pool and waits for it, so a rule the width of a
// pane cost a round trip through the pool at every paint.
//
// Threading: main thread.
#pragma once

#include <QFrame>

namespace klovi::gui::kit {

class HairlineRule : public QFrame {
 public:
  explicit HairlineRule(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace klovi::gui::kit
