// app::LoginItemControlling: the system's record of whether the application
// starts at login. XdgLoginItem is the real one; tests script their own.
//
// Threading: called from the main thread; calls are synchronous.
#pragma once

#include <expected>
#include <string>

#include "klovi/app/env/login_item_state.h"
#include "klovi/platform/error.h"

namespace klovi::app {

class LoginItemControlling {
 public:
  virtual ~LoginItemControlling() = default;

  virtual LoginItemState status() = 0;
  // Makes the application start at login. Errors: the system's.
  [[nodiscard]] virtual std::expected<void, platform::Error> registerItem() = 0;
  // Stops it starting at login. Errors: the system's.
  [[nodiscard]] virtual std::expected<void, platform::Error> unregisterItem() = 0;
  // Where the user manages login items, as a caption names it (for the
  // autostart entry: its folder, "~/.config/autostart").
  virtual std::string settingsPlace() const = 0;
  // Shows the user that place.
  virtual void openSystemSettings() = 0;
};

}  // namespace klovi::app
