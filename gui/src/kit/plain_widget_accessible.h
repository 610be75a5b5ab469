// kit::exposeAccessible<Widget, Interface>(): a screen reader meets every
// `Widget` through `Interface` (made from the widget, owned by Qt's
// accessibility cache), for a widget class without a Q_OBJECT of its own,
// which Qt's accessibility sees only as a plain QWidget and tells apart by
// its type. Installed once per pair, at the first call.
//
// Threading: main thread.
#pragma once

#include <QAccessible>
#include <QLatin1String>
#include <QObject>
#include <QString>

namespace klovi::gui::kit {

template <typename Widget, typename Interface>
void exposeAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(
        [](const QString& className, QObject* object) -> QAccessibleInterface* {
          if (className != QLatin1String("QWidget")) return nullptr;
          if (auto* widget = dynamic_cast<Widget*>(object)) return new Interface(widget);
          return nullptr;
        });
    return true;
  }();
  (void)installed;
}

}  // namespace klovi::gui::kit
