// The screens' grab programs are one executable started under many names
// (gui/CMakeLists.txt says why): each program's file registers its main
// under the name a test starts it as, and shots_main.cpp runs the one the
// executable was started under.
#pragma once

#include <string_view>

namespace klovi::gui::shots {

using ProgramMain = int (*)(int argc, char** argv);

// Registers `main` under `name`; made once per program, at namespace scope.
class ShotProgram {
 public:
  ShotProgram(std::string_view name, ProgramMain main);
};

}  // namespace klovi::gui::shots
