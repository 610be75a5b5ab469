// platform::atspi::AccessibilityBus: the desktop's accessibility bus
// (AT-SPI 2 over D-Bus, through sd-bus), where applications that serve
// assistive technologies (GTK's, Qt's with accessibility on) publish their
// widgets. It finds the text field that has the focus in one application.
//
// Threading: any thread; the object keeps no connection between calls
// (each look-up opens its own), so calls from several threads do not meet.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "klovi/platform/atspi/focused_text.h"

namespace klovi::platform::atspi {

class AccessibilityBus {
 public:
  virtual ~AccessibilityBus() = default;

  // The focused object of the application whose process is `pid` (its
  // connection on the bus belongs to that process), when that object
  // offers AT-SPI's Text interface; null when the bus cannot be reached,
  // the application is not on it, nothing of it has the focus or the
  // focused object holds no text. Looks through the application's showing
  // objects, its active windows first, at most 4,096 of them, starting no
  // call after 3 s (an application that does not answer costs 2 s a call).
  // Blocks for those round trips.
  virtual std::unique_ptr<FocusedText> focusedText(pid_t pid) = 0;

  // Whether the bus can be reached now: its address is known (given, or
  // named by the session bus) and a connection to it answers. Blocks for
  // at most a few round trips, each given 2 s.
  virtual bool reachable() = 0;
};

// Where the bus is: `busAddress` when not empty (AT_SPI_BUS_ADDRESS), else
// the address the session bus at `sessionBusAddress` names
// (org.a11y.Bus.GetAddress, asked again at every look-up, as the bus may
// have been restarted). Never null: without either, every look-up answers
// null.
std::shared_ptr<AccessibilityBus> openAccessibilityBus(std::string busAddress,
                                                       std::string sessionBusAddress);

}  // namespace klovi::platform::atspi
