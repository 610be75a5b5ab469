/*
 * Sends key clicks to the widget that holds the focus, asking for it anew before each key, and
 * caps the waits at kGuardMs.
 */
#include "keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace klovi::gui::testing {
namespace {

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 30'000;

}  // namespace

KeyboardStart keyboardStart(QMessageBox* box) {
  (void)QTest::qWaitForWindowExposed(box, kGuardMs);
  (void)QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }, kGuardMs);
  KeyboardStart start;
  if (QPushButton* button = box->defaultButton()) start.defaultButton = button->text();
  if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
    // A focused button of another window is left out, so focused stays empty.
    if (button->window() == box) start.focused = button->text();
  }
  return start;
}

bool answerWithKey(QPointer<QMessageBox> box, Qt::Key key) {
  if (box.isNull()) return false;
  QWidget* target = QApplication::focusWidget();
  // With no focus inside the box, the key goes to the box itself.
  if (target == nullptr || target->window() != box) target = box;
  QTest::keyClick(target, key);
  // Closing may delete the box, so the QPointer is tested before isVisible.
  return QTest::qWaitFor([&] { return box.isNull() || !box->isVisible(); }, kGuardMs);
}

std::vector<std::string> tabWalk(QWidget* first, bool back) {
  std::vector<std::string> names;
  first->setFocus(Qt::TabFocusReason);
  QWidget* at = first;
  for (int i = 0; i < 60 && at != nullptr; ++i) {
    names.push_back(at->accessibleName().toStdString());
    QTest::keyClick(at, back ? Qt::Key_Backtab : Qt::Key_Tab,
                    back ? Qt::ShiftModifier : Qt::NoModifier);
    at = QApplication::focusWidget();
    // A null focus passes this test and ends the walk through the loop's condition, before at is
    // used again.
    if (at == first || (at != nullptr && at->window() != first->window())) break;
  }
  return names;
}

}  // namespace klovi::gui::testing
