// kit::ChangeFeed: how a screen hears that a model it shows has changed
// without knowing the model's type. The screen hands a receiver and a slot;
// the slot runs at each change, on the receiver's thread, for as long as
// the receiver lives. A screen's parameter struct carries one feed per
// announcement it follows, and its host makes them from the model's
// signals (changeFeed).
//
// Threading: main thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

namespace klovi::gui::kit {

using ChangeFeed =
    std::function<QMetaObject::Connection(QObject* receiver, std::function<void()> slot)>;

// The feed of `sender`'s `signal` (its arguments are not passed on).
// Requires: `sender` outlives every receiver connected through the feed.
template <class Sender, class Signal>
ChangeFeed changeFeed(Sender* sender, Signal signal) {
  return [sender, signal](QObject* receiver, std::function<void()> slot) {
    return QObject::connect(sender, signal, receiver, [slot = std::move(slot)] { slot(); });
  };
}

}  // namespace klovi::gui::kit
