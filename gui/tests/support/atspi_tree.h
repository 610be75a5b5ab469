// Test support: an application's accessibility tree as the desktop's screen
// readers see it, read over AT-SPI from the accessibility bus of a session
// bus of the test's own (org.a11y.Bus starts it on first use).
//
// Threading: the calling thread; every call blocks on the buses, each one
// given at most kCallTimeoutMs.
#pragma once

#include <string>
#include <vector>

namespace klovi::gui::testing {

inline constexpr int kCallTimeoutMs = 10'000;

// One object of the tree: its role name ("push button", "list item", ...),
// its name and its description, and how deep it lies (the application 0).
struct AccessibleNode {
  std::string role;
  std::string name;
  std::string description;
  int depth = 0;
};

// Starts the accessibility bus of the session bus at `sessionBus` (a
// program started afterwards joins it as it starts; one started before
// only once it notices); false when no accessibility bus answers.
bool startAccessibilityBus(const std::string& sessionBus);

// The tree of the application named `application` (its program's name) on
// the session bus at `sessionBus`, depth first, at most `limit` objects;
// empty when no such application is registered.
std::vector<AccessibleNode> atspiTree(const std::string& sessionBus, const std::string& application,
                                      int limit = 4000);

}  // namespace klovi::gui::testing
