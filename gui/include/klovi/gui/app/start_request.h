// gui::app::StartRequest: what one start of klovi-app asks of the running
// application: open these URLs, show the window again (no URL), or quit
// (--quit, the desktop entry's Quit action).
//
// A plain value; parse from any thread.
#pragma once

#include <string>
#include <vector>

namespace klovi::gui::app {

struct StartRequest {
  // Every argument after the program that is neither an option nor the value
  // of --tab, --sheet or --setting, in order: the desktop hands a URL as one.
  std::vector<std::string> urls;
  bool quit = false;

  // Walks the whole argument list (the program's path first). Never fails:
  // an option it does not know is skipped.
  static StartRequest parse(const std::vector<std::string>& arguments);

  friend bool operator==(const StartRequest&, const StartRequest&) = default;
};

}  // namespace klovi::gui::app
