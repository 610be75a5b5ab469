// app::XdgLoginItem: the login item as an XDG autostart entry,
// <config home>/autostart/com.brenlow.klovi.desktop, which desktops start
// at login. Its command is the application with kLoginLaunchArgument, so
// that a launch at login can tell itself apart (login_launch.h).
//
// An entry the user switched off in their desktop (Hidden=true, or
// X-GNOME-Autostart-enabled=false) reads as disabled; approval is never
// required. The place where the user manages the item is the autostart
// folder: the captions name it, and openSystemSettings() shows it in the
// desktop's file manager.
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
  // path. `show` shows a file or folder, selected in the folder holding it,
  // in the desktop's file manager (empty: nothing is shown). `home`: the
  // user's home folder, which the place's text writes as "~" (empty: the
  // place is written whole). `fs` must outlive the object.
  XdgLoginItem(platform::FileSystem& fs, std::string configHome, std::string executable,
               std::function<void(const std::string& path)> show = {}, std::string home = {});

  // The XDG configuration folder for `xdgConfigHome` (the variable's value,
  // empty when unset) and `home`.
  static std::string configHome(const std::string& xdgConfigHome, const std::string& home);

  // The autostart folder, <config home>/autostart.
  std::string folder() const;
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
  // The autostart folder as the captions write it: "~/.config/autostart"
  // under the home folder, else its whole path.
  std::string settingsPlace() const override;
  // Shows the autostart folder in the file manager: `show` is given the
  // entry when it is a regular file, so that its folder opens with it
  // selected, else the folder itself. Blocks on the file system only; the
  // showing is `show`'s.
  void openSystemSettings() override;

 private:
  platform::FileSystem& fs_;
  std::string configHome_;
  std::string executable_;
  std::function<void(const std::string& path)> show_;
  std::string home_;
};

}  // namespace klovi::app
