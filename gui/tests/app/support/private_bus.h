// Test support: a session bus of the test's own, `dbus-daemon --session` on
// an address nobody else knows, killed and reaped with the object. Ready
// once the daemon has printed its address.
//
// Threads: one object belongs to one thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/testing/child_process.h"

namespace klovi::gui::app::testing {

class PrivateBus {
 public:
  // A failure to start is a test failure; address() is then empty.
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  std::string envEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  std::optional<klovi::testing::ChildProcess> daemon_;
  std::string address_;
};

}  // namespace klovi::gui::app::testing
