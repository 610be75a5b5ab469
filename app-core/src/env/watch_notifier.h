// The socket notifier of one platform::FileWatch, shared by the watchers.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

#include "klovi/platform/file_watch.h"

namespace klovi::app::internal {

// A notifier on `watch`'s descriptor, child of `owner`, that calls
// `onReadable` from the event loop while `owner` lives.
QSocketNotifier* notifyOn(platform::FileWatch& watch, QObject* owner,
                          std::function<void()> onReadable);

// Disables `notifier` at once and deletes it from the event loop: it may be
// the very notifier whose signal is being delivered.
void retire(QSocketNotifier*& notifier);

}  // namespace klovi::app::internal
