/*
 * Provides a 13-pixel caption font, made from the application's font on first use and then shared.
 */
#include "klovi/gui/home/rail_control_style.h"

#include <QApplication>

namespace klovi::gui::home {

const QFont& RailControlStyle::caption() {
  static const QFont font = [] {
    QFont f = QApplication::font();
    f.setPixelSize(13);
    f.setWeight(QFont::Normal);
    return f;
  }();
  return font;
}

}  // namespace klovi::gui::home
