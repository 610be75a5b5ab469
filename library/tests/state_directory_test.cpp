/*
 * Pins the order in which StateDirectory::resolve picks a folder: KLOVI_STATE_DIR of the given
 * map, the settings file under the home folder, XDG_STATE_HOME, then a default below home. Tests
 * write a real settings file into a temporary home and compare the resulting path text.
 */
#include "klovi/library/state_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

class StateDirectoryTest : public ::testing::Test {
 protected:
  void writeSettings(const std::string& text) {
    ::mkdir((home_ / ".config").c_str(), 0700);
    ::mkdir((home_ / ".config/klovi").c_str(), 0700);
    klovi::testing::writeFile(home_ / ".config/klovi/env", text);
  }
  std::string resolve(std::map<std::string, std::string> env,
                      std::optional<std::string> home = std::nullopt) {
    // An empty HOME counts as present here, so a test can pass one through unchanged.
    if (!home && !env.contains("HOME")) env["HOME"] = home_.path();
    return StateDirectory::resolve(env, home, platform::FileSystem::posix(), system_, refusals_);
  }
  klovi::testing::TempDir home_;
  platform::FixedEnvironment system_{{}, "/passwd/home"};
  RefusalLog refusals_ = RefusalLog::writingTo(stderr);
};

TEST_F(StateDirectoryTest, EnvironmentWinsAsWritten) {
  writeSettings("KLOVI_STATE_DIR=/from/file\n");
  // A value from the map keeps its "~", whereas the settings file's "~/state" is expanded below.
  EXPECT_EQ(resolve({{"KLOVI_STATE_DIR", "~/x"}}), "~/x");
  EXPECT_EQ(resolve({{"KLOVI_STATE_DIR", "rel/dir"}}), "rel/dir");
}

TEST_F(StateDirectoryTest, EmptyEnvironmentValueFallsThroughToTheSettingsFile) {
  writeSettings("export KLOVI_STATE_DIR=\"~/state\"\n");
  EXPECT_EQ(resolve({{"KLOVI_STATE_DIR", ""}, {"XDG_STATE_HOME", "/xdg"}}),
            home_.path() + "/state");
}

TEST_F(StateDirectoryTest, XdgThenHomeFallbacks) {
  // The suffix "/klovi" is appended without tidying, hence the doubled slash.
  EXPECT_EQ(resolve({{"XDG_STATE_HOME", "/x/"}}), "/x//klovi");
  EXPECT_EQ(resolve({{"XDG_STATE_HOME", ""}}), home_.path() + "/.local/state/klovi");
  // An empty HOME still counts as given: the result starts at "/", not at system_'s
  // "/passwd/home".
  EXPECT_EQ(resolve({{"HOME", ""}}), "/.local/state/klovi");
  EXPECT_EQ(resolve({}, std::string("/given")), "/given/.local/state/klovi");
}

TEST_F(StateDirectoryTest, HomeArgumentWinsOverHomeOfTheMap) {
  writeSettings("KLOVI_STATE_DIR=/from/file\n");
  EXPECT_EQ(resolve({{"HOME", "/elsewhere"}}, home_.path()), "/from/file");
  // The settings file exists in home_, but the argument moves the lookup to /elsewhere.
  EXPECT_EQ(resolve({{"HOME", home_.path()}}, std::string("/elsewhere")),
            "/elsewhere/.local/state/klovi");
}

TEST_F(StateDirectoryTest, WithoutHomeUsesTheSystemsHomeFolder) {
  // Calls the real function directly, because the fixture's resolve() would fill in HOME.
  EXPECT_EQ(
      StateDirectory::resolve({}, std::nullopt, platform::FileSystem::posix(), system_, refusals_),
      "/passwd/home/.local/state/klovi");
}

}  // namespace
}  // namespace klovi::library
