// gui::app::HomeLaunch: the launch options of the start that becomes the
// application, for its home window: the --tab token as given (the home
// window decides which tab it names), whether --sheet named "history", and
// the --setting id. A later option replaces an earlier one; a value is the
// next argument unless it begins with "--" (as StartRequest reads it).
//
// A plain value; parse from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace klovi::gui::app {

struct HomeLaunch {
  std::optional<std::string> tab;
  bool historySheet = false;
  std::optional<std::string> setting;

  // Walks the whole argument list (the program's path first). Never fails.
  static HomeLaunch parse(const std::vector<std::string>& arguments);

  friend bool operator==(const HomeLaunch&, const HomeLaunch&) = default;
};

}  // namespace klovi::gui::app
