// gui::app::DeferredIconStyle: the application's style (the one Qt would
// pick), whose standard icons are read when they are first drawn or asked
// for rather than when a widget takes them. Qt reads the pictures of its
// standard icons through its image reader, which loads every image format
// plug-in it has (GIF, ICO, JPEG ...) to find the one for a PNG; the menu
// bar's overflow arrow alone, taken when a window makes its menu bar, would
// load them all before the window first shows, for an arrow shown only
// once the menus overflow.
//
// Threading: main thread (a QStyle).
#pragma once

#include <QProxyStyle>

namespace klovi::gui::app {

class DeferredIconStyle : public QProxyStyle {
 public:
  // Over the style Qt picks for the platform.
  DeferredIconStyle() = default;

  // The icon the picked style gives, read on its first use; null at that
  // time when the style gives none. An icon first used after the style is
  // gone stays null.
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace klovi::gui::app
