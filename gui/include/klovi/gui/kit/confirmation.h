// kit::Confirmation: the question a screen asks before an action the user
// may regret (deleting audio, marking a delivery done, sending a note
// elsewhere, quitting over running work). It is a message box whose safe
// answer is the default button and takes the first focus, so Return and
// Escape both leave everything as it was; the acting button keeps its role
// (destructive, or accept) and is reached by Tab or a click. The box's
// title is also its accessible name, and each button is named by its text.
// Once answered, the focus goes back to what had it when the box opened.
//
// Threading: main thread.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace klovi::gui::kit {

struct Confirmation {
  QMessageBox::Icon icon = QMessageBox::Warning;
  // The window title and accessible name.
  QString title;
  QString text;
  // Shown under the text; none when empty.
  QString informativeText;
  // The button that acts, and its role (destructive for an action that
  // removes something).
  QString action;
  QMessageBox::ButtonRole actionRole = QMessageBox::AcceptRole;
  // The button that leaves things as they are.
  QString safe = QStringLiteral("Cancel");
};

// Opens `question` modal to `parent`'s window (none: to the whole
// application) without waiting for it and returns the box, which deletes itself once closed.
// `answered` runs once, when the box closes: true only when the action's
// button was pressed; false for the safe button, Escape and the window's
// close button.
QMessageBox* askToConfirm(const Confirmation& question, QWidget* parent,
                          std::function<void(bool act)> answered);

}  // namespace klovi::gui::kit
