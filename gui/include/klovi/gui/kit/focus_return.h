// kit::returnFocusWhenClosed: a sheet or alert that closes gives the focus
// back to what had it when it opened, in the window that opened it, so a
// keyboard user goes on from where they were (the menu button of the row
// whose confirmation they answered, the button that opened a sheet).
//
// Threading: main thread.
#pragma once

#include <QDialog>

namespace klovi::gui::kit {

// Once `sheet` has finished, the widget that has the focus now (none: the
// focus stays where the desktop puts it) takes it back, its window brought
// to the front, provided it is still there and on screen and no other
// sheet stands over the windows meanwhile.
void returnFocusWhenClosed(QDialog& sheet);
// The same for `opener` in place of the widget with the focus now (a
// sheet chosen from a menu: the menu's button, as the menu has the focus).
void returnFocusWhenClosed(QDialog& sheet, QWidget* opener);

}  // namespace klovi::gui::kit
