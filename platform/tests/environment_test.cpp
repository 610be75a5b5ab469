/*
 * Checks the environment of a real process and the fixed one that tests use in its place. The real
 * one is read by this same binary started as a child: the role prints what it finds, and the
 * parent compares the text. The variables the parent chose must match exactly, while the home
 * folder depends on the machine and is checked only for its form. The fixed environment is asked
 * directly, before and after changes to its variables.
 */
#include "klovi/platform/environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"

namespace klovi::platform {
namespace {

// The process environment is read in a child started with an environment
// of the test's choosing, so that no test changes its own. Each line says
// what the child read: a value in brackets, or "none".
std::string shown(const std::optional<std::string>& value) {
  // The brackets tell a variable that is set but empty, "[]", from one that is not set, "none",
  // and make spaces at either end visible.
  return value ? "[" + *value + "]" : "none";
}

int readProcessEnvironment(const std::vector<std::string>& names) {
  Environment& env = Environment::process();
  // Each name is looked up in two ways, singly and in the full map, and both are printed, so the
  // parent notices if they disagree.
  const auto variables = env.variables();
  for (const std::string& name : names) {
    const auto listed = variables.find(name);
    std::printf("%s get=%s listed=%s\n", name.c_str(), shown(env.get(name)).c_str(),
                listed == variables.end() ? "none" : ("[" + listed->second + "]").c_str());
  }
  auto home = env.homeDirectory();
  std::printf("home=%s\n", home ? home->c_str() : "none");
  auto root = env.homeDirectoryOf("root");
  std::printf("root=%s\n", root ? root->c_str() : "none");
  auto nobody = env.homeDirectoryOf("klovi-no-such-user");
  std::printf("nobody=%s\n", nobody ? "found" : nobody.error().isNotFound() ? "notFound" : "other");
  return 0;
}

// Initialised before main, so the role is already known when the child is started in it.
[[maybe_unused]] const bool kRoles =
    klovi::testing::addChildRoles({{"read-process-environment", readProcessEnvironment}});

std::string readInChild(const std::vector<std::string>& env,
                        const std::vector<std::string>& names) {
  auto child =
      klovi::testing::ChildProcess::inRole("read-process-environment", names, {.env = env});
  // The output is read to its end before the wait; a child blocked on a full pipe would never
  // exit.
  std::string out = child.readToEnd();
  EXPECT_EQ(child.wait(), 0);
  return out;
}

TEST(ProcessEnvironment, ReadsTheVariablesAndHomeFoldersOfTheProcess) {
  // The leading space and the trailing newline belong to the value and must come back untouched.
  // HOME is set to a folder that must not appear in the answer.
  const std::string out =
      readInChild({"KLOVI_PLATFORM_TEST_VAR= spaced value\n",
                   "KLOVI_EMPTY=", "HOME=/klovi/not/the/home", "PATH=/usr/bin:/bin"},
                  {"KLOVI_PLATFORM_TEST_VAR", "KLOVI_EMPTY", "KLOVI_UNSET"});
  const std::string lines =
      "KLOVI_PLATFORM_TEST_VAR get=[ spaced value\n] listed=[ spaced value\n]\n"
      "KLOVI_EMPTY get=[] listed=[]\n"  // set but empty
      "KLOVI_UNSET get=none listed=none\n";
  // An assertion, because the cut below needs an output at least as long as these lines.
  ASSERT_TRUE(out.starts_with(lines)) << out;
  // The home folder comes from the user database, not from HOME.
  const std::string rest = out.substr(lines.size());
  EXPECT_TRUE(rest.starts_with("home=/")) << rest;
  EXPECT_EQ(rest.find("home=/klovi/not/the/home"), std::string::npos) << rest;
  // This expects the machine's user database to give root the folder /root and to have no user of
  // the made-up name.
  EXPECT_NE(rest.find("\nroot=/root\nnobody=notFound\n"), std::string::npos) << rest;
}

TEST(FixedEnvironment, AnswersWhatTheTestGaveIt) {
  FixedEnvironment env({{"KLOVI_STATE_DIR", "/state"}}, "/home/ada", {{"bob", "/home/bob"}});
  EXPECT_EQ(env.get("KLOVI_STATE_DIR"), "/state");
  EXPECT_EQ(env.get("HOME"), std::nullopt);
  // A variable set to an empty string stays in the map. HOME set this way does not touch the home
  // folder, which still is the one given at construction.
  env.set("HOME", "");
  env.unset("KLOVI_STATE_DIR");
  EXPECT_EQ(env.variables(), (std::map<std::string, std::string>{{"HOME", ""}}));
  EXPECT_EQ(*env.homeDirectory(), "/home/ada");
  EXPECT_EQ(*env.homeDirectoryOf("bob"), "/home/bob");
  EXPECT_EQ(env.homeDirectoryOf("eve").error().kind(), ErrorKind::notFound);
  // Built without a home folder, it reports notFound rather than an empty path.
  FixedEnvironment homeless;
  EXPECT_EQ(homeless.homeDirectory().error().kind(), ErrorKind::notFound);
}

}  // namespace
}  // namespace klovi::platform
