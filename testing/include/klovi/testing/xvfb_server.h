// A private X server for one test: `Xvfb -displayfd` on a display number of
// its own choosing, listening on no TCP port, with one 1280x800 screen of
// 24 bits. XTEST is on (Xvfb's default), so a test can press keys as a user
// would.
//
// Readiness is the server's own: Xvfb writes its display number to the
// descriptor once it accepts clients. The server is stopped by its pid with
// the object.
//
// Threads: one object belongs to one thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::testing {

class XvfbServer {
 public:
  // Starts the server; a failure is a test failure (check started()). Where
  // Xvfb is not installed, started() is false and no failure is added, so a
  // test can skip.
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Whether Xvfb is found on this process's PATH (a shell child looks).
  static bool installed();

  bool started() const { return !display_.empty(); }
  pid_t pid() const { return server_ ? server_->pid() : -1; }
  // The DISPLAY value clients connect with (":N").
  const std::string& display() const { return display_; }
  // "DISPLAY=:N", for a child's environment.
  std::string displayEnv() const { return "DISPLAY=" + display_; }

  // Stops the server (SIGTERM, then waits): clients see the connection
  // break, as when a session ends.
  void stop();

 private:
  TempDir temp_;
  std::optional<ChildProcess> server_;
  std::string display_;
};

}  // namespace klovi::testing
