// SignalSource: hands every SIGTERM and SIGINT the process receives from now
// on to a handler on a serial queue (the counterpart of dispatch signal
// sources). Before it exists the two signals keep the system's default
// action: they end the process.
//
// One per process; it lives until the process ends.
#pragma once

#include <functional>

#include "serial_queue.h"

namespace klovi::recorder {

class SignalSource {
 public:
  // Installs the handlers; each delivery queues one `handler` on `queue`,
  // which must outlive the process's use of signals. False when the
  // handlers could not be installed.
  static bool install(SerialQueue& queue, std::function<void()> handler);
};

}  // namespace klovi::recorder
