/*
 * Posts the clearing callback to the application's event loop, so it runs after the current
 * handler has returned.
 */
#include "klovi/app/settings/published_request_slot.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace klovi::app {

void PublishedRequestSlot::clearAfterDelivery(std::function<void()> clear) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [clear = std::move(clear)] { clear(); }, Qt::QueuedConnection);
}

}  // namespace klovi::app
