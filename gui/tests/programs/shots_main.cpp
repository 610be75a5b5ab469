// The entry of the screens' grab programs: the name this executable was
// started under (a hard link's, which argv[0] keeps) picks the program.
#include <cstdio>
#include <map>
#include <string_view>

#include "shot_program.h"

namespace klovi::gui::shots {
namespace {

std::map<std::string_view, ProgramMain>& programs() {
  static std::map<std::string_view, ProgramMain> registered;
  return registered;
}

}  // namespace

ShotProgram::ShotProgram(std::string_view name, ProgramMain main) {
  programs().emplace(name, main);
}

}  // namespace klovi::gui::shots

int main(int argc, char** argv) {
  using klovi::gui::shots::programs;
  std::string_view called = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (const auto slash = called.rfind('/'); slash != std::string_view::npos)
    called.remove_prefix(slash + 1);
  if (const auto found = programs().find(called); found != programs().end())
    return found->second(argc, argv);
  std::fprintf(stderr, "klovi-gui-shots: started as \"%.*s\"; start it under one of its names:\n",
               static_cast<int>(called.size()), called.data());
  for (const auto& [name, _] : programs())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(name.size()), name.data());
  return 2;
}
