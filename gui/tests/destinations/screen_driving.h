// Test support for the destination screens: driving Qt's own controls as a
// person does, with real events on the offscreen platform (a pop-up menu
// opened and an entry clicked in its list, text typed key by key), and
// reading a screen as a screen reader does.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "find_accessible.h"
#include "klovi/gui/destinations/folder_menu_control.h"

namespace klovi::gui::destinations::testing {

using klovi::gui::testing::findByAccessibleName;

// The control named `name` under `root`, as the type asked for; null (and
// a failure) when there is none or it is not shown.
template <typename T = QWidget>
T* shown(QWidget* root, const QString& name) {
  QWidget* found = findByAccessibleName(root, name);
  if (!found || !found->isVisible()) {
    ADD_FAILURE() << "no control \"" << name.toStdString() << "\" on screen";
    return nullptr;
  }
  auto* typed = qobject_cast<T*>(found);
  if (!typed)
    ADD_FAILURE() << "\"" << name.toStdString() << "\" is a " << found->metaObject()->className();
  return typed;
}

// Shows `screen` in `window` as a host page does: in a column that follows
// its size, the rest of the window empty below it.
inline void host(QWidget& window, QWidget* screen) {
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(20, 20, 20, 20);
  column->addWidget(screen);
  column->addStretch(1);
  window.resize(680, 560);
  klovi::gui::testing::showAndExpose(&window);
}

// Lays out what the last change moved before aiming, so a click lands on
// the control where it is drawn.
inline void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
}

inline void click(QWidget* widget) {
  settle();
  if (widget) QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Opens the menu and clicks its entry `entry`.
inline void choose(QComboBox* menu, const QString& entry) {
  if (!menu) return;
  const int at = menu->findText(entry);
  if (at < 0) {
    ADD_FAILURE() << "no entry \"" << entry.toStdString() << "\" in "
                  << menu->accessibleName().toStdString();
    return;
  }
  click(menu);
  // The choice may move the screen on, taking the menu away with it.
  QPointer<QAbstractItemView> list = menu->view();
  if (!QTest::qWaitFor([&] { return list->isVisible(); }, 5000)) {
    ADD_FAILURE() << "the menu's list did not open";
    return;
  }
  settle();
  const QRect item = list->visualRect(list->model()->index(at, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
  (void)QTest::qWaitFor([&] { return !list || !list->isVisible(); }, 5000);
}

inline QStringList entries(QComboBox* menu) {
  QStringList all;
  if (menu) {
    for (int i = 0; i < menu->count(); ++i) all << menu->itemText(i);
  }
  return all;
}

// Types `text` into the field as keystrokes, after clicking into it.
inline void type(QLineEdit* field, const QString& text) {
  if (!field) return;
  click(field);
  QTest::keyClicks(field, text);
}

// Waits until the keyboard focus is on the control named `name` under
// `root`, as a keyboard walk leaves it.
inline bool focusComesTo(QWidget* root, const QString& name, int guardMs = 30000) {
  return QTest::qWaitFor(
      [&] { return QApplication::focusWidget() == findByAccessibleName(root, name); }, guardMs);
}

// Presses the menu control and, once its menu shows, picks `title` (none:
// just closes it); false when it never showed.
inline bool pickInMenu(FolderMenuControl* control, const std::optional<QString>& title) {
  bool opened = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QMenu* menu = control->menu();
    if (!menu || !menu->isVisible()) return;
    poll.stop();
    opened = true;
    if (title) {
      for (QAction* item : menu->actions()) {
        if (item->text() != *title) continue;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        return;
      }
      ADD_FAILURE() << "no item " << title->toStdString();
    }
    menu->hide();
  });
  poll.start();
  click(control);
  (void)QTest::qWaitFor([&] { return opened; }, 30000);
  poll.stop();
  return opened;
}

// Chooses `folder` in the open panel as a person does: its name typed, its
// list of completions dismissed, then the panel's own Open button.
inline void chooseInPanel(QFileDialog* panel, const std::string& folder) {
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 30000));
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  type(name, QString::fromStdString(folder));
  if (QWidget* list = QApplication::activePopupWidget()) QTest::keyClick(list, Qt::Key_Escape);
  auto* buttons = panel->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  click(buttons->button(QDialogButtonBox::Open));
}

// Every text a screen reader reads under `root` that is on screen: the
// accessible names, and the descriptions after them.
inline QStringList readAloud(QWidget* root) {
  QStringList heard;
  const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node || node->state().invisible) return;
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) heard << name;
    const QString description = node->text(QAccessible::Description);
    if (!description.isEmpty()) heard << description;
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(root));
  return heard;
}

}  // namespace klovi::gui::destinations::testing
