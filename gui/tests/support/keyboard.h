// Test support: the keyboard as a person uses it: a confirmation answered
// at once with Return or Escape, and a walk with Tab through a window. Each
// key goes to whatever has the focus then, through the window system's
// path.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

namespace klovi::gui::testing {

// What the keyboard meets in a confirmation that is on screen: the title
// of its default button and of the focused button (empty when none).
struct KeyboardStart {
  QString defaultButton;
  QString focused;
};

// Waits until `box` is on screen and active, and tells where the keyboard
// starts.
KeyboardStart keyboardStart(QMessageBox* box);

// Presses `key` where the focus is and waits until `box` has closed; false
// when it stayed open.
bool answerWithKey(QPointer<QMessageBox> box, Qt::Key key);

// The accessible names of the controls Tab (or Backtab) stops at, from
// `first` (focused first) once round its window: until the focus comes
// back to `first`, leaves the window or 60 stops have been made.
std::vector<std::string> tabWalk(QWidget* first, bool back = false);

}  // namespace klovi::gui::testing
