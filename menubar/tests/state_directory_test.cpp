// Where the state directory is, from a fixed environment and a real
// settings file in a temporary home, and how it is made owner-only.
#include "klovi/menubar/state_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::menubar {
namespace {

class StateDirectoryTest : public ::testing::Test {
 protected:
  StateDirectoryTest() { std::filesystem::create_directories(home() + "/.config/klovi"); }
  std::string home() const { return tmp_ / "home"; }
  void settings(const std::string& text) {
    klovi::testing::writeFile(home() + "/.config/klovi/env", text);
  }
  std::string resolve(std::map<std::string, std::string> variables) {
    platform::FixedEnvironment env(std::move(variables), tmp_ / "passwd-home",
                                   {{"bob", "/users/bob"}});
    return StateDirectory::resolve(env, platform::FileSystem::posix());
  }
  static mode_t mode(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
  }
  klovi::testing::TempDir tmp_;
};

TEST_F(StateDirectoryTest, TheFirstSourceThatNamesOneWins) {
  settings("KLOVI_STATE_DIR=~/from-settings\n");
  const std::string h = home();
  EXPECT_EQ(resolve({{"HOME", h}, {"KLOVI_STATE_DIR", "~/from-env"}}), h + "/from-env");
  EXPECT_EQ(resolve({{"HOME", h}, {"KLOVI_STATE_DIR", "~bob/state"}}), "/users/bob/state");
  // An empty value in the environment falls through to the settings file.
  EXPECT_EQ(resolve({{"HOME", h}, {"KLOVI_STATE_DIR", ""}, {"XDG_STATE_HOME", "/xdg"}}),
            h + "/from-settings");
  settings("KLOVI_STATE_DIR=\nOTHER=1\n");
  EXPECT_EQ(resolve({{"HOME", h}, {"XDG_STATE_HOME", "~/xdg"}}), h + "/xdg/klovi");
  EXPECT_EQ(resolve({{"HOME", h}}), h + "/.local/state/klovi");
  // Without HOME, the user database's home, where no settings file lies.
  EXPECT_EQ(resolve({}), tmp_ / "passwd-home/.local/state/klovi");
}

TEST_F(StateDirectoryTest, OnlyTheStateFolderIsTakenFromTheSettingsFile) {
  // The file's XDG_STATE_HOME is no override of the helper's: only the
  // environment's counts.
  settings("XDG_STATE_HOME=/from-file\nHOME=/elsewhere\n");
  EXPECT_EQ(resolve({{"HOME", home()}}), home() + "/.local/state/klovi");
}

TEST_F(StateDirectoryTest, AnOddSettingsFileGivesTheDefaultFolder) {
  const std::string fallback = home() + "/.local/state/klovi";
  settings("KLOVI_STATE_DIR=/odd\xfe\n");
  EXPECT_EQ(resolve({{"HOME", home()}}), fallback) << "not UTF-8";
  std::filesystem::remove(home() + "/.config/klovi/env");
  ASSERT_EQ(::mkfifo((home() + "/.config/klovi/env").c_str(), 0600), 0);
  EXPECT_EQ(resolve({{"HOME", home()}}), fallback) << "a FIFO";
}

TEST_F(StateDirectoryTest, SecuringMakesTheFolderOwnerOnlyAndKeepsItsSpecialBits) {
  const std::string state = tmp_ / "a/b/state";
  StateDirectory::secure(state, platform::FileSystem::posix());
  ASSERT_TRUE(std::filesystem::is_directory(state));
  EXPECT_EQ(mode(state) & 077, 0u);

  const std::string shared = tmp_ / "shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01775);
  // Through a link to it, the folder itself is tightened.
  std::filesystem::create_directory_symlink(shared, tmp_ / "link");
  StateDirectory::tighten(tmp_ / "link", platform::FileSystem::posix());
  EXPECT_EQ(mode(shared), 01700u);

  // A file is never changed.
  klovi::testing::writeFile(tmp_ / "file", "x");
  ::chmod((tmp_ / "file").c_str(), 0644);
  StateDirectory::tighten(tmp_ / "file", platform::FileSystem::posix());
  EXPECT_EQ(mode(tmp_ / "file"), 0644u);
}

}  // namespace
}  // namespace klovi::menubar
