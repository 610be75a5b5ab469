/*
 * Looks widgets up by accessible name through Qt's child tree, and brings a window up ready for
 * input.
 */
#include "find_accessible.h"

#include <QTest>

namespace klovi::gui::testing {

QWidget* findByAccessibleName(QWidget* root, const QString& name) {
  if (root->accessibleName() == name) return root;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->accessibleName() == name) return w;
  }
  return nullptr;
}

bool visibleNamed(QWidget& root, const QString& name) {
  for (QWidget* w : root.findChildren<QWidget*>()) {
    // isVisibleTo ignores whether root itself is shown, so only hiding below root rules a widget
    // out.
    if (w->accessibleName() == name && w->isVisibleTo(&root)) return true;
  }
  return false;
}

void showAndExpose(QWidget* w) {
  w->show();
  w->activateWindow();
  (void)QTest::qWaitForWindowExposed(w);
  (void)QTest::qWaitForWindowActive(w);
}

}  // namespace klovi::gui::testing
