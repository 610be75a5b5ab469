// kit::returnPressesFocusedButton: the keyboard rule of every sheet, that
// Return on a focused button presses that button. A push button takes
// Return itself; every other button (a tool button, a painted button, a
// push button that never takes the default) lets it through to the sheet,
// which would press its default button instead. With the rule, Return
// does on such a button what Space does: a click, or its menu for a button
// whose press opens one. A check box, a radio button and a switch are
// toggles, not buttons here: Return on them stays the default button's, as
// in any form. Return on anything else (a text field that lets it through,
// the sheet itself) also stays the default button's, and Escape closes the
// sheet as ever.
//
// Threading: main thread.
#pragma once

#include <QDialog>

namespace klovi::gui::kit {

// From now on, for as long as `sheet` lives, a Return or Enter (no
// modifier; the keypad's Enter too) that a focused button inside `sheet`
// lets through presses that button, and the default button stays
// unpressed. A held key's repeats press nothing. A disabled button takes
// the key and does nothing. Installing it twice on one sheet is harmless.
void returnPressesFocusedButton(QDialog& sheet);

}  // namespace klovi::gui::kit
