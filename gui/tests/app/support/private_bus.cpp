/*
 * Starts the daemon and blocks until its first output line, the bus address.
 */
#include "private_bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace klovi::gui::app::testing {

PrivateBus::PrivateBus() {
  // --nofork keeps the daemon our direct child, so ending daemon_ ends the bus.
  daemon_.emplace(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
      klovi::testing::ChildOptions{.in = klovi::testing::Stdio::discard()});
  address_ = daemon_->readLine();
  if (!address_.empty() && address_.back() == '\n') address_.pop_back();
  if (address_.empty()) ADD_FAILURE() << "dbus-daemon printed no address";
}

}  // namespace klovi::gui::app::testing
