// Test support: an application's accessibility tree as the desktop's screen
// readers see it, and its buttons pressed as they press them, over AT-SPI
// from the accessibility bus of a session bus of the test's own (org.a11y.Bus
// starts it on first use).
//
// Threading: the calling thread; every call blocks on the buses, each one
// given at most kCallTimeoutMs.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace klovi::gui::testing {

inline constexpr int kCallTimeoutMs = 10'000;

// One object of the tree: its role name ("push button", "list item", ...),
// its name and its description, how deep it lies (the application 0), and
// whether it is on screen (SHOWING) and takes the keyboard's focus
// (FOCUSABLE), as its state set says.
struct AccessibleNode {
  std::string role;
  std::string name;
  std::string description;
  int depth = 0;
  bool showing = false;
  bool focusable = false;
};

// The nodes under the first node of `tree` with this role and name (itself
// left out), in the tree's order; none when there is no such node.
std::vector<AccessibleNode> subtree(const std::vector<AccessibleNode>& tree,
                                    const std::string& role, const std::string& name);

// What each control of `tree` a screen reader stops at (showing and
// focusable, the entries of a combo box's list left out) says it is for:
// its name, or for a combo box, whose name is its current choice, its
// description. In the tree's order.
std::vector<std::string> controlPurposes(const std::vector<AccessibleNode>& tree);

// Starts the accessibility bus of the session bus at `sessionBus` (a
// program started afterwards joins it as it starts; one started before
// only once it notices); false when no accessibility bus answers.
bool startAccessibilityBus(const std::string& sessionBus);

// The tree of the application named `application` (its program's name) on
// the session bus at `sessionBus`, depth first, at most `limit` objects;
// empty when no such application is registered.
std::vector<AccessibleNode> atspiTree(const std::string& sessionBus, const std::string& application,
                                      int limit = 4000);

// Presses the first object of that application's tree (depth first) whose
// role and name are these, through its first action (a button's Press), as
// a screen reader's user does; false when there is none or the press was
// not taken.
bool pressAccessible(const std::string& sessionBus, const std::string& application,
                     const std::string& role, const std::string& name);

// Listens as a screen reader does for the changes of an object's
// description that applications on the accessibility bus of `sessionBus`
// send: it registers "object:property-change:accessible-description" with
// the accessibility registry (so that applications, those started later
// too, send it) and, for each change it hears, reads the object's
// description as a screen reader then does, and keeps it. It hears while
// the calling thread's event loop turns.
class DescriptionChanges {
 public:
  explicit DescriptionChanges(const std::string& sessionBus);
  ~DescriptionChanges();
  DescriptionChanges(const DescriptionChanges&) = delete;
  DescriptionChanges& operator=(const DescriptionChanges&) = delete;

  // Whether the registry took the registration.
  bool registered() const;
  // The descriptions heard so far, in the order they came.
  std::vector<std::string> heard() const;

 private:
  class Receiver;
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace klovi::gui::testing
