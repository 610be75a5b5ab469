// app::PublishedRequestSlot: for a screen that publishes a one-shot request
// (such as a request to open a tab): the reset of the request runs on a
// later turn of the main thread, once every observer has seen it.
//
// Threading: main thread only. Requires: a QCoreApplication.
#pragma once

#include <functional>

namespace klovi::app {

class PublishedRequestSlot {
 public:
  PublishedRequestSlot() = delete;

  // Runs `clear` once on the main thread's event loop, never inside this
  // call.
  static void clearAfterDelivery(std::function<void()> clear);
};

}  // namespace klovi::app
