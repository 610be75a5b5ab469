#include "env/watch_notifier.h"

namespace klovi::app::internal {

QSocketNotifier* notifyOn(platform::FileWatch& watch, QObject* owner,
                          std::function<void()> onReadable) {
  auto* notifier = new QSocketNotifier(watch.descriptor(), QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner,
                   [onReadable = std::move(onReadable)] { onReadable(); });
  return notifier;
}

void retire(QSocketNotifier*& notifier) {
  if (notifier == nullptr) return;
  // Disabled before its descriptor closes, so the event loop never polls a
  // number the system may hand out again.
  notifier->setEnabled(false);
  notifier->disconnect();
  notifier->deleteLater();
  notifier = nullptr;
}

}  // namespace klovi::app::internal
