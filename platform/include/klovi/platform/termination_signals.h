// platform::TerminationSignals: SIGTERM, SIGINT and SIGHUP turned into
// readable bytes, so that an event loop can take a request to end as an
// ordinary event (a QSocketNotifier on fd()) and decide for itself whether
// to end: a hang-up (the terminal closed, the session logged out) asks the
// same as the other two.
//
// Before install() the three signals keep the system's default action.
// After it, each delivery adds one byte to a pipe the caller reads; the
// signals no longer end the process.
//
// Threading: install() once per process, before other threads start; the
// descriptor may then be read from one thread.
#pragma once

#include <expected>

#include "klovi/platform/error.h"

namespace klovi::platform {

class TerminationSignals {
 public:
  TerminationSignals() = delete;

  // The non-blocking, close-on-exec read end of the pipe; it lives until the
  // process ends. A second call answers the same descriptor. Errors: the
  // system's, when the pipe or a handler cannot be made (the signals then
  // keep their default action).
  [[nodiscard]] static std::expected<int, Error> install();

  // Reads every byte waiting on `fd`; the number of signals they stand for
  // (0 when none waits). Never blocks.
  static int drain(int fd);
};

}  // namespace klovi::platform
