// app::AppBundleInfo: facts about the installed application that other
// programs and services are told, such as the version the sign-in relay
// sees.
//
// Threading: pure functions; call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::app {

class AppBundleInfo {
 public:
  AppBundleInfo() = delete;

  // The application's short version ("0.1.0"), or "dev" for a build that
  // was given none.
  static std::string clientVersion();
  // `shortVersion`, or "dev" when it is empty.
  static std::string clientVersion(std::string_view shortVersion);
};

}  // namespace klovi::app
