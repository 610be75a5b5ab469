#include "klovi/gui/kit/return_key.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>

#include "klovi/gui/kit/switch_button.h"

namespace klovi::gui::kit {
namespace {

constexpr const char* kInstalled = "kloviReturnPressesFocusedButton";

bool isToggle(const QAbstractButton* button) {
  return qobject_cast<const QCheckBox*>(button) != nullptr ||
         qobject_cast<const QRadioButton*>(button) != nullptr ||
         dynamic_cast<const SwitchButton*>(button) != nullptr;
}

// Watches the sheet itself: a key press reaches it only once the focused
// widget and every parent between them have let it through, so a push
// button's or a field's own Return never comes here.
class ReturnPresser final : public QObject {
 public:
  explicit ReturnPresser(QDialog& sheet) : QObject(&sheet), sheet_(sheet) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &sheet_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (button == nullptr || !sheet_.isAncestorOf(button) || isToggle(button)) return false;
    key->accept();
    if (key->isAutoRepeat() || !button->isEnabled()) return true;
    press(button);
    return true;
  }

 private:
  // Space's press and release, so that the button does what its own key
  // does: a pop-up button opens its menu on the press (and may be gone once
  // the menu closes), any other clicks on the release.
  static void press(QAbstractButton* button) {
    QPointer<QAbstractButton> alive(button);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(button, &down);
    if (alive.isNull()) return;
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(alive, &up);
  }

  QDialog& sheet_;
};

}  // namespace

void returnPressesFocusedButton(QDialog& sheet) {
  if (sheet.property(kInstalled).toBool()) return;
  sheet.setProperty(kInstalled, true);
  sheet.installEventFilter(new ReturnPresser(sheet));
}

}  // namespace klovi::gui::kit
