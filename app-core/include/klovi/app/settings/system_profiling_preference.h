// app::SystemProfilingPreference: the switch "Share anonymous analytics",
// whether the update check sends anonymous system information. Its value
// lives in the user defaults under "SUSendProfileInfo"; its default comes
// from the installed application's information file
// (<resource root>/app-info.json, a JSON object, which the install ships
// with false; true when the file or the key is absent).
//
// Every reading judges a value as a clean Boolean: JSON true or false is
// its value; anything else (a number 0 or 1, a text "YES") is no value.
//
// Threading: any thread; the calls block on the user-defaults document.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class SystemProfilingPreference {
 public:
  SystemProfilingPreference() = delete;

  static constexpr std::string_view kKey = "SUSendProfileInfo";
  static constexpr std::string_view kLabel = "Share anonymous analytics";
  static constexpr std::string_view kHelp =
      "Adds anonymous info, like this computer's model and whether you used Klovi this week, to "
      "the daily update check.";

  // The information file's clean Boolean; true when it is absent,
  // unreadable or not a Boolean.
  static bool infoPlistDefault(platform::FileSystem& fs, const std::string& resourceRoot);

  // No stored value: the default; a stored clean Boolean: its value;
  // anything else stored: false. Reads only.
  static bool isEnabled(UserDefaults& store, bool infoPlistDefault);

  // As isEnabled, and a stored value that is not a clean Boolean is
  // replaced by false, so that the update check never meets it. Error: the
  // store's, when that repair cannot be written (the switch reads false
  // either way).
  [[nodiscard]] static std::expected<bool, platform::Error> seed(UserDefaults& store,
                                                                 bool infoPlistDefault);

  // On with a true default removes the stored value (the default applies
  // again); on with a false default stores true; off stores false. Error:
  // the store's.
  [[nodiscard]] static std::expected<void, platform::Error> setEnabled(bool enabled,
                                                                       UserDefaults& store,
                                                                       bool infoPlistDefault);
};

}  // namespace klovi::app
