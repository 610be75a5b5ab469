// app::ImportQuitPolicy: the texts of the quit prompt the application shell
// shows while imports are unfinished.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::app {

class ImportQuitPolicy {
 public:
  ImportQuitPolicy() = delete;

  static constexpr std::string_view kQuitButton = "Quit anyway";
  static constexpr std::string_view kCancelButton = "Cancel";

  // Whether the shell asks at all: some import is unfinished.
  static bool asks(int unfinished) { return unfinished > 0; }
  // "1 file is still importing", else "<n> files are still importing".
  static std::string title(int unfinished);
  // What quitting does to the unfinished imports, in the singular for one.
  static std::string detail(int unfinished);
};

}  // namespace klovi::app
