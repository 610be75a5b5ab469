#include "klovi/gui/kit/focus_return.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace klovi::gui::kit {

void returnFocusWhenClosed(QDialog& sheet) {
  returnFocusWhenClosed(sheet, QApplication::focusWidget());
}

void returnFocusWhenClosed(QDialog& sheet, QWidget* to) {
  QPointer<QWidget> opener(to);
  if (opener.isNull() || opener->window() == &sheet) return;
  QObject::connect(&sheet, &QDialog::finished, opener, [opener] {
    // On the next turn: the window system hands the activation back to the
    // opener's window as the sheet goes, and that must not come after.
    QTimer::singleShot(0, opener, [opener] {
      if (opener.isNull() || !opener->isVisible() || !opener->isEnabled()) return;
      QWidget* window = opener->window();
      // A sheet that took this one's place keeps the focus.
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal != window) return;
      window->activateWindow();
      opener->setFocus(Qt::OtherFocusReason);
    });
  });
}

}  // namespace klovi::gui::kit
