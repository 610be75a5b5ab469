/*
 * Recognizes a start at login by its argument and hides the window only once onboarding is done.
 */
#include "klovi/app/env/login_launch.h"

#include <algorithm>

namespace klovi::app {

bool LoginLaunch::isLoginLaunch(const std::vector<std::string>& arguments) {
  // The first element is the program's own name and never counts as the flag.
  if (arguments.size() < 2) return false;
  return std::find(arguments.begin() + 1, arguments.end(), kLoginLaunchArgument) != arguments.end();
}

LoginLaunch::Presentation LoginLaunch::presentation(bool launchedAtLogin,
                                                    bool onboardingCompleted) {
  return launchedAtLogin && onboardingCompleted ? Presentation::hidden : Presentation::normal;
}

}  // namespace klovi::app
