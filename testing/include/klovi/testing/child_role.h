// The hidden roles a test binary plays when a test starts it again as a child
// process (ChildProcess::inRole), so that one test can play two processes.
//
// A test file adds its roles from a namespace-scope initialiser:
//
//   const bool kRoles = klovi::testing::addChildRoles({
//       {"hold-lock", [](const std::vector<std::string>& args) { ...; return 0; }},
//   });
//
// Every test program's main (klovi_testing_main) looks at its first argument
// before GoogleTest starts: "--klovi-child=<role>" runs that role with the
// arguments after the flag, and the role's return value is the exit status.
// Roles from every file of a program share one registry, so their names must
// differ; a name given twice stops the program before any test runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::testing {

using ChildRole = std::function<int(const std::vector<std::string>& args)>;

// Adds `roles` to the program's registry. Returns true, for use as an
// initialiser. Call only before main runs.
bool addChildRoles(const std::map<std::string, ChildRole>& roles);

// The hidden first argument that selects `role`.
std::string childRoleFlag(std::string_view role);

// When `argv[1]` is a role flag: runs the role, flushes the standard streams
// and ends the process with the role's status (120 for an unknown role).
// Otherwise returns and does nothing.
void runChildRoleIfAsked(int argc, char** argv);

}  // namespace klovi::testing
