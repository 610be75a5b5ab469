#include "verb_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::engine::internal {
namespace {

using summarize::SessionConfiguration;

// The time-outs of the sessions the provider verbs build. The summarize
// verb's resource time-out bounds a whole exchange: without it a server that
// keeps trickling bytes would hold a summary for a week.
TEST(VerbSessions, EachVerbHasItsTimeouts) {
  struct Case {
    std::string verb;
    SessionConfiguration session;
    double requestTimeout;
    double resourceTimeout;
  };
  for (const Case& c : std::vector<Case>{
           {"summarize", summarizeSession(), 600, 600},
           {"cleanup", cleanupSession(), 30, 30},
           {"check-provider", checkProviderSession(), 130,
            summarize::URLSessionTransport::platformDefaultResourceTimeout},
           {"list-models", listModelsSession(), 20, 30},
       }) {
    EXPECT_EQ(c.session.requestTimeout, c.requestTimeout) << c.verb;
    EXPECT_EQ(c.session.resourceTimeout, c.resourceTimeout) << c.verb;
  }
}

}  // namespace
}  // namespace klovi::engine::internal
