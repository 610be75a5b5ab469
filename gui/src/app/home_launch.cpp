/*
 * Reads the home window's start options from the argument list, skipping the program name at index
 * 0 and words it does not know; a repeated option overwrites the earlier one.
 */
#include "klovi/gui/app/home_launch.h"

#include <string_view>

namespace klovi::gui::app {

HomeLaunch HomeLaunch::parse(const std::vector<std::string>& arguments) {
  HomeLaunch launch;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    if (word != "--tab" && word != "--sheet" && word != "--setting") continue;
    std::optional<std::string> value;
    // A next word starting with "--" is not taken as the value: "--tab --sheet history" leaves the
    // tab unset and still asks for the history sheet.
    if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) value = arguments[++i];
    if (word == "--tab") {
      launch.tab = std::move(value);
    } else if (word == "--sheet") {
      launch.historySheet = value == "history";
    } else {
      launch.setting = std::move(value);
    }
  }
  return launch;
}

}  // namespace klovi::gui::app
