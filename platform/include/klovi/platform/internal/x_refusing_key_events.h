// Key events whose server refuses chosen events, for the tests of what
// typing and its callers report when the server refuses part of a text: the
// events go to a real server, which answers the chosen ones with an error as
// it would a real fault.
//
// Threads: as KeyEvents.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "klovi/platform/x11/x_key_events.h"

namespace klovi::platform::x11 {

// Key events on the display `name`, as openXKeyEvents, but the `n`th key
// event the object sends (from 0 over its life, presses and releases alike,
// the modifiers it lets go of included) goes out with a keycode the server
// does not have when `refused(n)` is true. Nothing when the display is
// unavailable or has no XTEST.
std::unique_ptr<KeyEvents> openXKeyEventsRefusing(const std::string& name,
                                                  std::function<bool(std::size_t event)> refused);

}  // namespace klovi::platform::x11
