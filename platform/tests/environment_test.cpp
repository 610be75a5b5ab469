#include "klovi/platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "klovi/platform/fixed_environment.h"

namespace klovi::platform {
namespace {

TEST(ProcessEnvironment, SnapshotHoldsTheVariablesOfTheMoment) {
  ASSERT_EQ(::setenv("KLOVI_PLATFORM_TEST_VAR", " spaced value\n", 1), 0);
  Environment& env = Environment::process();
  auto snapshot = env.variables();
  EXPECT_EQ(snapshot.at("KLOVI_PLATFORM_TEST_VAR"), " spaced value\n");
  EXPECT_EQ(env.get("KLOVI_PLATFORM_TEST_VAR"), " spaced value\n");
  ASSERT_EQ(::setenv("KLOVI_PLATFORM_TEST_VAR", "", 1), 0);
  EXPECT_EQ(env.get("KLOVI_PLATFORM_TEST_VAR"), "");  // set but empty
  EXPECT_EQ(snapshot.at("KLOVI_PLATFORM_TEST_VAR"), " spaced value\n");
  ASSERT_EQ(::unsetenv("KLOVI_PLATFORM_TEST_VAR"), 0);
  EXPECT_EQ(env.get("KLOVI_PLATFORM_TEST_VAR"), std::nullopt);
  EXPECT_EQ(env.variables().count("KLOVI_PLATFORM_TEST_VAR"), 0u);
}

TEST(ProcessEnvironment, HomeComesFromTheUserDatabaseNotFromHome) {
  const char* saved = ::getenv("HOME");
  std::string savedHome = saved != nullptr ? saved : "";
  ASSERT_EQ(::setenv("HOME", "/klovi/not/the/home", 1), 0);
  auto home = Environment::process().homeDirectory();
  if (saved != nullptr) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(home) << home.error().toString();
  EXPECT_NE(*home, "/klovi/not/the/home");
  EXPECT_EQ(home->front(), '/');

  EXPECT_EQ(*Environment::process().homeDirectoryOf("root"), "/root");
  auto nobody = Environment::process().homeDirectoryOf("klovi-no-such-user");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind(), ErrorKind::notFound);
}

TEST(FixedEnvironment, AnswersWhatTheTestGaveIt) {
  FixedEnvironment env({{"KLOVI_STATE_DIR", "/state"}}, "/home/ada", {{"bob", "/home/bob"}});
  EXPECT_EQ(env.get("KLOVI_STATE_DIR"), "/state");
  EXPECT_EQ(env.get("HOME"), std::nullopt);
  env.set("HOME", "");
  env.unset("KLOVI_STATE_DIR");
  EXPECT_EQ(env.variables(), (std::map<std::string, std::string>{{"HOME", ""}}));
  EXPECT_EQ(*env.homeDirectory(), "/home/ada");
  EXPECT_EQ(*env.homeDirectoryOf("bob"), "/home/bob");
  EXPECT_EQ(env.homeDirectoryOf("eve").error().kind(), ErrorKind::notFound);
  FixedEnvironment homeless;
  EXPECT_EQ(homeless.homeDirectory().error().kind(), ErrorKind::notFound);
}

}  // namespace
}  // namespace klovi::platform
