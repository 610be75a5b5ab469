/*
 * Runs real /bin/sh children through the posix ProcessRunner and checks how their end is reported,
 * what arguments and environment reach them, and that a failed start is an error and not an exit.
 */
#include "klovi/platform/process_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

TEST(ProcessRunnerTest, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    ChildExit exit;
  };
  // The flag says whether a signal ended the child, and the number is then the signal, otherwise
  // the exit code.
  for (const Case& c : std::initializer_list<Case>{{"exit 0", {false, 0}},
                                                   {"exit 3", {false, 3}},
                                                   {"kill -KILL $$", {true, SIGKILL}},
                                                   {"kill -TERM $$", {true, SIGTERM}}}) {
    auto ended = ProcessRunner::posix().run({.program = "/bin/sh", .arguments = {"-c", c.script}});
    ASSERT_TRUE(ended) << c.script;
    EXPECT_EQ(*ended, c.exit) << c.script;
  }
}

TEST(ProcessRunnerTest, TheChildSeesExactlyItsArgumentsAndEnvironment) {
  klovi::testing::TempDir dir;
  const std::string out = dir.path() + "/seen";
  // The "sh" after the script becomes $0, so "-x" is $1. "${HOME-unset}" prints "unset" only when
  // HOME is missing, which shows that the parent's environment is not passed on.
  auto ended = ProcessRunner::posix().run(
      {.program = "/bin/sh",
       .arguments = {"-c",
                     "printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$ONLY\" \"${HOME-unset}\" > \"$3\"",
                     "sh", "-x", "two words", out},
       .environment = {{"ONLY", "this"}},
       .outputToStandardError = true});
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (ChildExit{false, 0}));
  EXPECT_EQ(klovi::testing::readFile(out), "-x|two words|this|unset");
}

TEST(ProcessRunnerTest, AProgramThatCannotStartIsAnError) {
  auto missing = ProcessRunner::posix().run({.program = "/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::notFound);
}

}  // namespace
}  // namespace klovi::platform
