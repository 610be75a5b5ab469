/*
 * Checks how the app finds its resource root, home, settings file and state folder from its
 * executable path and environment, and how it makes a state folder private. Detection gets its
 * variables as a plain map, so each test decides what is set, and a fixed environment supplies the
 * home folder when the map has none. Tests of path building alone use invented roots such as `/r`,
 * while those on permissions, settings and commits work on real folders, files and git in a
 * temporary folder.
 */
#include "klovi/app/env/app_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Env = std::map<std::string, std::string>;

class AppEnvironmentTest : public ::testing::Test {
 protected:
  // A resource root with its marker under `prefix`/share/klovi.
  std::string makeInstall(const std::string& prefix) {
    // `prefix` stands for an install prefix: programs go in its `bin`, resources in `share/klovi`.
    // The `record-start` file is the marker that detection looks for.
    const auto root = prefix + "/share/klovi";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns one.
    EXPECT_EQ(std::system(("mkdir -p '" + root + "/bin' '" + prefix + "/bin'").c_str()), 0);
    klovi::testing::writeFile(root + "/bin/record-start", "#!/bin/sh\n");
    return root;
  }
  std::optional<AppEnvironment> detect(const std::string& exe, Env env) {
    return AppEnvironment::detect(exe, env, fs_, system_, refusals_);
  }
  std::uint32_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type but keeps the sticky bit along with the permissions, which the 01777
    // case below depends on.
    return st.st_mode & 07777;
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // Holds no variables, only the home folder that detection falls back on when the map has no
  // `HOME`.
  platform::FixedEnvironment system_{{}, "/passwd/home"};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

TEST_F(AppEnvironmentTest, FindsTheResourceRootBesideItsOwnProgramFirst) {
  const auto installed = makeInstall(dir_ / "install");
  const auto dev = makeInstall(dir_ / "dev");
  const std::string exe = dir_ / "install/bin/klovi-app";
  // Both roots are valid here, so the first check shows their order: the root beside the program
  // wins over `KLOVI_DEV_REPO`.
  const Env env = {{"HOME", dir_ / "home"}, {"KLOVI_DEV_REPO", dev}};

  ASSERT_TRUE(detect(exe, env));
  EXPECT_EQ(detect(exe, env)->repoRoot, installed);
  // Nothing lies in `share/klovi` beside this build folder, so the variable decides. Without it,
  // or when it names a folder lacking the marker, detection finds nothing.
  EXPECT_EQ(detect(dir_ / "build/gui/klovi-app", env)->repoRoot, dev);
  EXPECT_FALSE(detect(dir_ / "build/gui/klovi-app", {{"HOME", "/h"}}));
  EXPECT_FALSE(detect(dir_ / "build/gui/klovi-app", {{"KLOVI_DEV_REPO", dir_ / "nowhere"}}));
}

TEST_F(AppEnvironmentTest, HomeOfTheEnvironmentDecidesSettingsAndStateFolders) {
  const auto root = makeInstall(dir_ / "install");
  auto found = detect(dir_ / "install/bin/klovi-app", {{"HOME", "/u"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, AppEnvironment(root, "/u/.local/state/klovi", "/u"));
  EXPECT_EQ(found->configEnvPath, "/u/.config/klovi/env");

  // With no `HOME`, the settings path follows the fallback home, while `KLOVI_STATE_DIR` replaces
  // the state folder as a whole and leaves home alone.
  found = detect(dir_ / "install/bin/klovi-app", {{"KLOVI_STATE_DIR", "/s"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->home, "/passwd/home");
  EXPECT_EQ(found->stateDir, "/s");
  EXPECT_EQ(found->configEnvPath, "/passwd/home/.config/klovi/env");
}

TEST_F(AppEnvironmentTest, OwnExecutableIsThisProgram) {
  const auto self = AppEnvironment::ownExecutable(fs_);
  ASSERT_TRUE(self);
  // Ties the test to the name of its own binary: renaming that target means changing this line.
  EXPECT_TRUE(self->ends_with("/app_core_tests")) << *self;
}

TEST_F(AppEnvironmentTest, ProgramsLiveInTheResourceRootsBin) {
  // None of these folders need exist. Three different values make any mix-up of root, state and
  // home show in the results.
  const AppEnvironment env("/r", "/s", "/h");
  EXPECT_EQ(env.engineBin(), "/r/bin/klovi-engine");
  EXPECT_EQ(env.cliBin(), "/r/bin/klovi");
  EXPECT_EQ(env.recorderApp(), "/r/bin/klovi-recorder");
  EXPECT_EQ(env.menubarHelperApp(), "/r/bin/klovi-menubar");
  EXPECT_EQ(env.pluginDist(), "/r/obsidian-plugin/dist");
}

TEST_F(AppEnvironmentTest, WhisperModelFromEnvironmentThenSettingsFileThenDefault) {
  const std::string home = dir_ / "home";
  platform::FixedEnvironment process({{"HOME", home}}, "/passwd/home");
  const AppEnvironment env("/r", "/s", home);
  // An empty variable counts as unset, and no settings file exists yet, so the default is used.
  EXPECT_EQ(env.resolvedWhisperModel({{"SONDREL_MODEL", ""}}, fs_, process, refusals_),
            "large-v3-v20240930_turbo");
  ASSERT_EQ(std::system(("mkdir -p '" + home + "/.config/klovi'").c_str()), 0);
  klovi::testing::writeFile(env.configEnvPath, "export SONDREL_MODEL=\"small\"\n");
  EXPECT_EQ(env.resolvedWhisperModel({{"SONDREL_MODEL", ""}}, fs_, process, refusals_), "small");
  // The file still says `small`, so this shows that a filled variable wins over it.
  EXPECT_EQ(env.resolvedWhisperModel({{"SONDREL_MODEL", "tiny"}}, fs_, process, refusals_), "tiny");
}

TEST_F(AppEnvironmentTest, SecuringAStateFolderMakesItOwnerOnly) {
  struct Case {
    std::uint32_t before;
    std::uint32_t after;
  };
  // Access for group and others goes, the sticky bit stays: 01777 becomes 01700. A folder that is
  // already private isn't changed.
  for (const auto& c : {Case{0755, 0700}, Case{01777, 01700}, Case{0700, 0700}}) {
    // Each round uses the same path, so the folder left by the round before is removed first; in
    // the first round that removal simply fails.
    const std::string path = dir_ / "state";
    ::rmdir(path.c_str());
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // Set separately because the umask can take bits away from the mode given to `mkdir`.
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    AppEnvironment::secureStateDir(path, fs_);
    EXPECT_EQ(modeOf(path), c.after) << std::oct << c.before;
  }
}

TEST_F(AppEnvironmentTest, SecuringCreatesMissingFoldersAndTightensALinksTarget) {
  const std::string made = dir_ / "a/b/state";
  AppEnvironment::secureStateDir(made, fs_);
  EXPECT_EQ(modeOf(made), 0700u);

  const std::string target = dir_ / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0775), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir_ / "link").c_str()), 0);
  // Given the link, but the mode is checked on the folder it leads to.
  AppEnvironment::tightenDirectoryPermissions(dir_ / "link", fs_);
  EXPECT_EQ(modeOf(target), 0700u);
}

TEST_F(AppEnvironmentTest, ShortCommitNameOfACheckoutAndNoneElsewhere) {
  const std::string repo = dir_ / "repo";
  const std::string home = dir_ / "home";
  ASSERT_EQ(::mkdir(repo.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  klovi::testing::writeFile(repo + "/a.txt", "a\n");
  // A home of its own and no system-wide configuration keep the machine's git settings out of the
  // result.
  const Env env{{"HOME", home}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  // Besides the same settings, the commit needs an author and a committer, which git would
  // otherwise take from configuration that is absent here.
  const std::vector<std::string> gitEnv{"HOME=" + home,
                                        "PATH=/usr/bin:/bin",
                                        "GIT_CONFIG_NOSYSTEM=1",
                                        "GIT_AUTHOR_NAME=t",
                                        "GIT_AUTHOR_EMAIL=t@example.com",
                                        "GIT_COMMITTER_NAME=t",
                                        "GIT_COMMITTER_EMAIL=t@example.com"};
  for (const std::vector<std::string>& command : {std::vector<std::string>{"git", "init", "-q"},
                                                  {"git", "add", "a.txt"},
                                                  {"git", "commit", "-q", "-m", "first"}}) {
    ASSERT_EQ(klovi::testing::runProcess(command, "", gitEnv, repo).status, 0) << command[1];
  }
  // Git itself supplies the expected value, since the length of a short commit name isn't fixed.
  const auto expected =
      klovi::testing::runProcess({"git", "rev-parse", "--short", "HEAD"}, "", gitEnv, repo);
  ASSERT_EQ(expected.status, 0);
  // Guards the `size() - 1` below, which would wrap around on empty output. That subtraction
  // removes the line feed git prints.
  ASSERT_FALSE(expected.out.empty());

  EXPECT_EQ(AppEnvironment(repo, dir_ / "state", home).devGitShortSHA(env),
            expected.out.substr(0, expected.out.size() - 1));
  // Beside the checkout, not inside it, because git also searches the parent folders for a
  // repository.
  const std::string plain = dir_ / "plain";
  ASSERT_EQ(::mkdir(plain.c_str(), 0700), 0);
  EXPECT_EQ(AppEnvironment(plain, dir_ / "state", home).devGitShortSHA(env), std::nullopt);
  EXPECT_EQ(AppEnvironment(dir_ / "missing", dir_ / "state", home).devGitShortSHA(env),
            std::nullopt);
}

}  // namespace
}  // namespace klovi::app
