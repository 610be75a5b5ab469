// The X server each smoke test's grab program runs against: the program
// gets the server's display, and a session bus only where its test names
// one. With a display and no bus named, libdbus forks the program to
// autolaunch a bus for the display; under the address sanitizer such a
// child has stopped for good before its exec, and the smoke test with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/testing/run_process.h"
#include "screen_grabs.h"

namespace klovi::gui::kit {
namespace {

// The value of `name` in the output of env(1), or "" where it is not set.
std::string entry(const std::string& env, const std::string& name) {
  const std::string key = "\n" + name + "=";
  const std::string text = "\n" + env;
  const auto at = text.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

TEST(PrivateXServerTest, TheProgramGetsTheDisplayAndOnlyTheSessionBusItsCallerNames) {
  const QString xvfb = klovi::gui::testing::xvfbRun();
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string bus;  // "" where the program must find one that is not there
  };
  const Case cases[] = {
      {"no bus named", {"PATH=/usr/bin:/bin"}, ""},
      {"a bus named",
       {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"},
       "unix:path=/run/user/0/bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What the program sees, and whether a socket stands at the bus's path
    // while it runs.
    const auto result = klovi::testing::runProcess(
        {xvfb.toStdString(), "-a", "-s", "-screen 0 640x480x24", "/bin/sh", "-c",
         "env; [ -e \"${DBUS_SESSION_BUS_ADDRESS#unix:path=}\" ] && echo 'socket: there' || "
         "echo 'socket: none'"},
        "", c.env);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string display = entry(result.out, "DISPLAY");
    ASSERT_GT(display.size(), 1u) << result.out;
    EXPECT_EQ(display[0], ':') << display;
    const std::string bus = entry(result.out, "DBUS_SESSION_BUS_ADDRESS");
    if (!c.bus.empty()) {
      EXPECT_EQ(bus, c.bus);
      continue;
    }
    // A socket path with no socket there: a connection fails at once.
    EXPECT_EQ(bus.rfind("unix:path=", 0), 0u) << bus;
    EXPECT_NE(result.out.find("\nsocket: none\n"), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace klovi::gui::kit
