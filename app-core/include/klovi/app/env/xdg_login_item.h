// app::XdgLoginItem: the login item as an XDG autostart entry,
// <config home>/autostart/com.brenlow.klovi.desktop, which desktops start
// at login. Its command is the application with kLoginLaunchArgument, so
// that a launch at login can tell itself apart (login_launch.h).
//
// An entry the user switched off in their desktop (Hidden=true, or
// X-GNOME-Autostart-enabled=false) reads as disabled; approval is never
// required.
//
// Threading: main thread; every call blocks on the file system.
#pragma once

#include <functional>
#include <string>

#include "klovi/app/env/login_item_controlling.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class XdgLoginItem final : public LoginItemControlling {
 public:
  static constexpr const char* kFileName = "com.brenlow.klovi.desktop";

  // `configHome`: $XDG_CONFIG_HOME when set and absolute, else
  // $HOME/.config (see configHome()). `executable`: the application's own
  // path. `openSettings` shows the desktop's startup settings (may be
  // empty). `fs` must outlive the object.
  XdgLoginItem(platform::FileSystem& fs, std::string configHome, std::string executable,
               std::function<void()> openSettings = {});

  // The XDG configuration folder for `xdgConfigHome` (the variable's value,
  // empty when unset) and `home`.
  static std::string configHome(const std::string& xdgConfigHome, const std::string& home);

  // The entry's path.
  std::string entryPath() const;
  // The entry's text as registerItem() writes it.
  std::string entryText() const;

  // disabled without an entry or with one switched off; enabled with a
  // regular entry; unknown when the entry cannot be read or is not regular.
  LoginItemState status() override;
  // Writes the entry atomically (mode 0644), creating the autostart folder.
  [[nodiscard]] std::expected<void, platform::Error> registerItem() override;
  // Removes the entry; a missing one is no error.
  [[nodiscard]] std::expected<void, platform::Error> unregisterItem() override;
  void openSystemSettings() override;

 private:
  platform::FileSystem& fs_;
  std::string configHome_;
  std::string executable_;
  std::function<void()> openSettings_;
};

}  // namespace klovi::app
