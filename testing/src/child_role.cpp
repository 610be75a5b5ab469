#include "klovi/testing/child_role.h"

#include <cstdio>
#include <cstdlib>

namespace klovi::testing {
namespace {

constexpr std::string_view kFlag = "--klovi-child=";
constexpr int kUnknownRole = 120;

// Filled by initialisers of any file, in any order: built on first use.
std::map<std::string, ChildRole>& registry() {
  static std::map<std::string, ChildRole> roles;
  return roles;
}

}  // namespace

bool addChildRoles(const std::map<std::string, ChildRole>& roles) {
  for (const auto& [name, role] : roles) {
    if (!registry().emplace(name, role).second) {
      std::fprintf(stderr, "child role \"%s\" is defined twice in this test program\n",
                   name.c_str());
      std::abort();
    }
  }
  return true;
}

std::string childRoleFlag(std::string_view role) { return std::string(kFlag) + std::string(role); }

void runChildRoleIfAsked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]).substr(0, kFlag.size()) != kFlag) return;
  const std::string name(std::string_view(argv[1]).substr(kFlag.size()));
  const auto role = registry().find(name);
  if (role == registry().end()) {
    std::fprintf(stderr, "no child role \"%s\" in this test program\n", name.c_str());
    std::_Exit(kUnknownRole);
  }
  const int status = role->second(std::vector<std::string>(argv + 2, argv + argc));
  // The role's process ends here, as a crashed or killed one would: no
  // static destructors, no test framework teardown.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace klovi::testing
