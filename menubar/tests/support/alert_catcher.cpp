/*
 * Watches every event of the application through a filter on qApp, notes each message box as it is
 * shown and accepts it, while awaitCount() runs the event loop until enough were noted.
 */
#include "support/alert_catcher.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTest>

namespace klovi::menubar::testing {

AlertCatcher::AlertCatcher() { qApp->installEventFilter(this); }

AlertCatcher::~AlertCatcher() { qApp->removeEventFilter(this); }

bool AlertCatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
      alerts_.push_back({box->icon() == QMessageBox::Warning, box->text().toStdString(),
                         box->informativeText().toStdString()});
      // Queued, so the box finishes showing before it is accepted. With the box as context, the
      // call is dropped if the box is destroyed first.
      QMetaObject::invokeMethod(
          box, [box] { box->accept(); }, Qt::QueuedConnection);
    }
  }
  return QObject::eventFilter(watched, event);
}

bool AlertCatcher::awaitCount(std::size_t count) {
  return QTest::qWaitFor([&] { return alerts_.size() >= count; }, 30'000);
}

}  // namespace klovi::menubar::testing
