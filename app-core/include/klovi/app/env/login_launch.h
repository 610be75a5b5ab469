// app::LoginLaunch: whether this launch of the application came from the
// login item, and how such a launch presents itself. The autostart entry
// starts the application with kLoginLaunchArgument; nothing else passes it.
//
// Pure; call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

class LoginLaunch {
 public:
  LoginLaunch() = delete;

  static constexpr std::string_view kLoginLaunchArgument = "--launched-at-login";

  enum class Presentation { hidden, normal };

  // True when the marker is one of `arguments` after the program's path
  // (the first element).
  static bool isLoginLaunch(const std::vector<std::string>& arguments);
  // hidden only for a login launch after a completed walkthrough.
  static Presentation presentation(bool launchedAtLogin, bool onboardingCompleted);
};

}  // namespace klovi::app
