// A private desktop session with the accessibility bus, for tests of what
// reads or writes other applications' widgets over AT-SPI: the session bus
// of a KeyringSession (without a keyring) and AT-SPI's bus launcher on it
// (`at-spi-bus-launcher --launch-immediately`), which starts the
// accessibility bus (a dbus-daemon of its own, in the session's runtime
// folder) and owns org.a11y.Bus on the session bus; that bus starts the
// AT-SPI registry when an application first asks for it.
//
// Readiness is `gdbus wait`: it returns once the launcher owns its name.
// The launcher is stopped with SIGTERM, which takes the accessibility bus
// with it, before the session bus goes; every process carries the test's
// mark (see leftover_reaper.h).
//
// Threads: one object belongs to one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/keyring_session.h"

namespace klovi::testing {

class AccessibilitySession {
 public:
  // Starts the session bus and the launcher; a failure is a test failure
  // (check started()).
  AccessibilitySession();
  ~AccessibilitySession();
  AccessibilitySession(const AccessibilitySession&) = delete;
  AccessibilitySession& operator=(const AccessibilitySession&) = delete;

  bool started() const { return started_; }
  // The session bus's address (DBUS_SESSION_BUS_ADDRESS of the session).
  const std::string& sessionBusAddress() const { return session_.address(); }
  // The environment of an application of the session that serves the
  // accessibility bus: the session's variables, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  // (Qt otherwise serves it only while a screen reader runs) and
  // NO_AT_BRIDGE=0 (GTK's switch).
  std::vector<std::string> applicationEnvironment() const;

 private:
  KeyringSession session_{KeyringSession::Service::none};
  std::optional<ChildProcess> launcher_;
  bool started_ = false;
};

}  // namespace klovi::testing
