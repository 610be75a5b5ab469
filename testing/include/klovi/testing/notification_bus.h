// A private session bus for one test, with the project's notification
// server on it: `dbus-daemon --session` on an address of its own and the
// test notification server (recorder/tests/notify_server) owning
// org.freedesktop.Notifications. The server writes every call it gets to a
// log file, one line each ("Notify summary=... body=... actions=...
// hints=... id=N"), and on command clicks, dismisses, answers late or
// fails (the methods of org.klovi.TestServer).
//
// Readiness is what the two say: the daemon prints its address, the server
// prints "ready" once it owns the name. Both are killed and reaped with the
// object.
//
// Threads: one object belongs to one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"

namespace klovi::testing {

class NotificationBus {
 public:
  // Starts the daemon and `serverProgram` (the notify-server program),
  // which logs to `logPath`. A failure is a test failure; check started().
  NotificationBus(const std::string& serverProgram, std::string logPath);
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  bool started() const { return started_; }
  // The bus address, for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  const std::string& logPath() const { return logPath_; }
  // The server's log as it is now.
  std::string log() const;
  // The log lines that contain `text`.
  int countInLog(const std::string& text) const;
  // Waits (30 s at most) for the log to hold a line containing `text`, and
  // returns that line; none when it never comes.
  std::optional<std::string> awaitLine(const std::string& text) const;
  // The server's number for the banner whose body is `body`, once the
  // server has logged it (30 s at most); 0 when it never does.
  unsigned idOf(const std::string& body) const;

  // Calls the server's control method `method` (Click, ClickOnInfo,
  // Dismiss, SetMode) with `args` as gdbus reads them; false when the call
  // failed.
  bool control(const std::string& method, const std::vector<std::string>& args) const;

 private:
  std::string logPath_;
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> server_;
  std::string address_;
  bool started_ = false;
};

}  // namespace klovi::testing
