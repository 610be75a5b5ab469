// The child environment: the settings file overlaid on the application's
// environment, seen by a real child (env(1)).
#include "klovi/app/env/env_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using Env = EnvOverlay::Env;

// What a real child started with `env` sees, as env(1) prints it.
Env seenByChild(const Env& env) {
  using Stdio = platform::ChildProcessHandle::Stdio;
  auto pipe = platform::Pipe::create();
  EXPECT_TRUE(pipe.has_value());
  auto child = platform::ChildProcessHandle::spawn("/usr/bin/env", {}, env, Stdio::nullDevice(),
                                                   Stdio::pipe(*pipe), Stdio::inherit());
  EXPECT_TRUE(child.has_value());
  auto out = std::make_shared<platform::CappedBuffer>(1 << 20, false);
  auto drain = platform::BoundedPipeDrain::start(std::move(pipe->read), out);
  // The output is parsed only after the drain reports it has finished. Reading the buffer earlier
  // could see just part of the list.
  drain->finished().wait();
  Env seen;
  std::istringstream lines(out->data());
  for (std::string line; std::getline(lines, line);) {
    // Only the first '=' splits a line, so a value may hold more of them: "A=b=c" gives the key
    // "A" and the value "b=c". A value with a line break in it would be read as two entries.
    const auto eq = line.find('=');
    seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return seen;
}

class EnvOverlayTest : public ::testing::Test {
 protected:
  // Declared first because members are initialised in declaration order, and both services_ and
  // config_ are built from this folder's path.
  klovi::testing::TempDir home_;
  testing::TestServices services_{home_.path()};
  const std::string config_ = home_ / "env";
};

TEST_F(EnvOverlayTest, ChildGetsTheFileKeysButNeverItsProtectedOrShellNames) {
  // The names here meet different fates. PATH, HOME and TMPDIR are protected, LD_PRELOAD and
  // BASH_ENV are dropped, KLOVI_STATE_DIR loses to the caller's argument, SONDREL_MODEL replaces
  // the base value, and the rest are added.
  klovi::testing::writeFile(config_,
                            "PATH=/evil/bin\n"
                            "HOME=/elsewhere\n"
                            "TMPDIR=/evil/tmp\n"
                            "LD_PRELOAD=/evil/lib.so\n"
                            "BASH_ENV=/evil/rc\n"
                            "KLOVI_STATE_DIR=/somewhere/else\n"
                            "KLOVI_SUMMARY_PROVIDER=anthropic\n"
                            "SONDREL_MODEL=small\n"
                            "KLOVI_NOTES_DIR=~/Notes\n");
  // The base has no TMPDIR, so if the file's one slipped through it would show up as an extra key
  // in the exact comparison below.
  const Env base{{"PATH", "/usr/bin:/bin"},
                 {"HOME", "/home/app"},
                 {"SONDREL_MODEL", "large"},
                 {"LANG", "C.UTF-8"}};
  const auto env = EnvOverlay::childEnvironment(services_.fs, services_.env, services_.refusals,
                                                config_, "/state/of/caller", base);
  // "~/Notes" becomes a path under the home given to services_, not under the HOME of the base,
  // which is "/home/app".
  const Env expected{{"PATH", "/usr/bin:/bin"},
                     {"HOME", "/home/app"},
                     {"LANG", "C.UTF-8"},
                     {"SONDREL_MODEL", "small"},
                     {"KLOVI_SUMMARY_PROVIDER", "anthropic"},
                     {"KLOVI_NOTES_DIR", home_.path() + "/Notes"},
                     {"KLOVI_STATE_DIR", "/state/of/caller"}};
  EXPECT_EQ(env, expected);
  // Equality on the child's side also shows that nothing from the test process's own environment
  // reaches the child.
  EXPECT_EQ(seenByChild(env), expected);
}

TEST_F(EnvOverlayTest, ProtectedKeysMissingFromTheBaseStayMissing) {
  klovi::testing::writeFile(config_, "PATH=/evil/bin\nTMPDIR=/evil/tmp\nHOME=/x\n");
  const auto env = EnvOverlay::childEnvironment(services_.fs, services_.env, services_.refusals,
                                                config_, "/s", Env{{"A", "1"}});
  EXPECT_EQ(env, (Env{{"A", "1"}, {"KLOVI_STATE_DIR", "/s"}}));
}

TEST_F(EnvOverlayTest, NoSettingsFileGivesTheBaseAndTheStateFolder) {
  // A missing settings file is no error. The caller's state folder still replaces the "/old" that
  // the base carries.
  const auto env = EnvOverlay::childEnvironment(services_.fs, services_.env, services_.refusals,
                                                home_ / "missing", "/s",
                                                Env{{"A", "1"}, {"KLOVI_STATE_DIR", "/old"}});
  EXPECT_EQ(env, (Env{{"A", "1"}, {"KLOVI_STATE_DIR", "/s"}}));
}

TEST(EnvOverlayApply, DropsShellSensitiveAndProtectedNamesFromAnyOverlay) {
  const Env overlay{{"IFS", " "},
                    {"BASH_ENV", "/rc"},
                    {"DYLD_INSERT_LIBRARIES", "x"},
                    {"LD_LIBRARY_PATH", "/l"},
                    {"PATH", "/p"},
                    {"HOME", "/h"},
                    {"TMPDIR", "/t"},
                    {"KEEP", "new"}};
  // PATH keeps its base value, while HOME and TMPDIR are not added because the base lacks them.
  // Unlike childEnvironment, apply adds no KLOVI_STATE_DIR of its own.
  const auto env = EnvOverlay::apply(overlay, Env{{"KEEP", "old"}, {"PATH", "/usr/bin"}});
  EXPECT_EQ(env, (Env{{"KEEP", "new"}, {"PATH", "/usr/bin"}}));
}

}  // namespace
}  // namespace klovi::app
