// kit::KeptScrollBar: a scroll bar that draws itself at rest (neither
// hovered nor pressed) from the pixmap cache, one pixmap per look, size,
// range and position. A style's scroll bar is tall rows of gradients and
// lines in translucent colours: the raster engine hands each such fill of
// more than a few dozen rows to the application's thread pool and waits
// for it, a round trip through the pool for each of them at every paint
// of a long list. A window opened again, or a list redrawn with its bar
// unmoved, finds its bar drawn. While the pointer is over it or a button
// is down, it is drawn as QScrollBar draws it.
//
// Threading: main thread.
#pragma once

#include <QScrollBar>

namespace klovi::gui::kit {

class KeptScrollBar : public QScrollBar {
 public:
  explicit KeptScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace klovi::gui::kit
