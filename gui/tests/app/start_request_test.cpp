#include "klovi/gui/app/start_request.h"

#include <gtest/gtest.h>

namespace klovi::gui::app {
namespace {

TEST(StartRequestTest, ArgumentListsGiveTheirRequests) {
  const struct {
    std::vector<std::string> args;
    StartRequest expected;
  } cases[] = {
      {{"klovi-app"}, {}},
      {{"klovi-app", "klovi://hello?campaign=a"}, {{"klovi://hello?campaign=a"}, false}},
      {{"klovi-app", "--quit"}, {{}, true}},
      {{"klovi-app", "--tab", "recordings", "klovi://x"}, {{"klovi://x"}, false}},
      // A value that is itself an option is not taken as the value.
      {{"klovi-app", "--tab", "--quit"}, {{}, true}},
      {{"klovi-app", "--sheet", "history", "--setting", "general.x", "a:b", "c:d"},
       {{"a:b", "c:d"}, false}},
      {{"klovi-app", "--launched-at-login", "--unknown"}, {}},
      // The option's value is not a URL even when it looks like one.
      {{"klovi-app", "--setting", "klovi://y"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const StartRequest got = StartRequest::parse(c.args);
    EXPECT_EQ(got.urls, c.expected.urls);
    EXPECT_EQ(got.quit, c.expected.quit);
  }
}

}  // namespace
}  // namespace klovi::gui::app
