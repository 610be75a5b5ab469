// The vault step over real folders: Obsidian's list (XDG and Flatpak
// copies), the path rules, the likely vault, and the settings-file write.
#include "klovi/app/onboarding/vault_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using Kind = VaultStep::VaultError::Kind;
using Detected = VaultStep::DetectedVault;

// Drives the vault step on the real file system, with a temporary folder as the home. The step
// reads Obsidian's list, the environment and the settings file afresh, so a test can change them
// between two calls on the same step_.
class VaultStepTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs().createDirectories(home_ + "/.config/klovi", 0700)); }

  platform::FileSystem& fs() { return services_.fs; }
  // A vault folder under the home, with its .obsidian folder.
  std::string vault(const std::string& name) {
    const std::string path = home_ + "/" + name;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns the path.
    EXPECT_TRUE(fs().createDirectories(path + "/.obsidian"));
    return path;
  }
  // Replaces the whole list. An empty `config` means the .config folder under the home; otherwise
  // the list goes below the given folder.
  void writeList(const std::string& json, const std::string& config = "") {
    const std::string dir = (config.empty() ? home_ + "/.config" : config) + "/obsidian";
    ASSERT_TRUE(fs().createDirectories(dir));
    klovi::testing::writeFile(dir + "/obsidian.json", json);
  }
  std::string settings() { return klovi::testing::readFile(step_.env().configEnvPath); }

  // The order of these members matters: home_ is taken from root_, services_ is built on home_,
  // and step_ uses both. Members are initialised in the order they are declared.
  klovi::testing::TempDir root_;
  std::string home_ = root_.path();
  testing::TestServices services_{home_};
  VaultStep step_{services_.sys, services_.refusals, AppEnvironment("/r", home_ + "/state", home_)};
};

TEST_F(VaultStepTest, LexicalCleanliness) {
  // "/a/..b" passes because ".." is refused just as a whole component, not as the start of a name.
  // "/" is the one clean path that ends in a slash.
  for (const char* good : {"/", "/a", "/a/b c/d.e", "/a/.obsidian", "/a/..b"}) {
    EXPECT_TRUE(VaultStep::isLexicallyClean(good)) << good;
  }
  // Refused are empty and relative paths, doubled or trailing slashes, "." and ".." components,
  // and control characters including DEL. "~/v" counts as relative, since the tilde is not
  // expanded.
  for (const char* bad :
       {"", "a/b", "~/v", "//a", "/a//b", "/a/", "/a/./b", "/a/..", "/a/\tb", "/a/\x7f", "/a\n"}) {
    EXPECT_FALSE(VaultStep::isLexicallyClean(bad)) << bad;
    // validate() applies the same rule and returns the path as it was given.
    EXPECT_EQ(VaultStep::validate(fs(), bad).error(),
              VaultStep::VaultError(Kind::uncleanPath, bad));
  }
}

TEST_F(VaultStepTest, ValidationNamesTheFirstFailingRule) {
  const std::string good = vault("Notes");
  EXPECT_TRUE(VaultStep::validate(fs(), good));
  EXPECT_TRUE(VaultStep::isOpenableVault(fs(), good));

  // The link is made before its target exists, which a symbolic link allows; the next line creates
  // the target with a real vault inside. So the link is the one thing wrong with the path.
  ASSERT_TRUE(fs().symlink(home_ + "/Notes-parent-target", home_ + "/linked"));
  ASSERT_TRUE(fs().createDirectories(home_ + "/Notes-parent-target/V/.obsidian"));
  // The error names the link itself and not the whole path, so the user can see which component is
  // at fault.
  EXPECT_EQ(VaultStep::validate(fs(), home_ + "/linked/V").error(),
            VaultStep::VaultError(Kind::symlinkedPath, home_ + "/linked"));
  EXPECT_EQ(VaultStep::firstSymlinkComponent(fs(), home_ + "/linked/V"), home_ + "/linked");
  // Components that don't exist are not links. A path with a missing tail is therefore reported as
  // missing and not as symlinked.
  EXPECT_EQ(VaultStep::firstSymlinkComponent(fs(), good + "/missing/deeper"), std::nullopt);

  EXPECT_EQ(VaultStep::validate(fs(), home_ + "/absent").error(),
            VaultStep::VaultError(Kind::missing, home_ + "/absent"));
  ASSERT_TRUE(fs().createDirectories(home_ + "/Plain"));
  EXPECT_EQ(VaultStep::validate(fs(), home_ + "/Plain").error().kind(), Kind::notAVault);
  // A regular file named .obsidian does not make a vault; it has to be a directory.
  klovi::testing::writeFile(home_ + "/Plain/.obsidian", "a file");
  EXPECT_EQ(VaultStep::validate(fs(), home_ + "/Plain").error(),
            VaultStep::VaultError(Kind::notAVault, home_ + "/Plain"));
  EXPECT_EQ(
      VaultStep::validate(fs(), home_ + "/Plain").error().userText(),
      "That folder isn't an Obsidian vault (no .obsidian directory inside): " + home_ + "/Plain");
}

TEST_F(VaultStepTest, ObsidiansListIsReadSortedAndSkipsEntriesWithoutAPath) {
  // x has every field. y lacks ts and open, which read as 0 and false. n is dropped because its
  // path is a number, and s because it is not an object. t stays, but its text values for ts and
  // open count as 0 and false. The result is ordered by path, not by key.
  writeList(R"({"vaults":{
      "x":{"path":"/z/last","ts":5,"open":true},
      "y":{"path":"/a/first"},
      "n":{"path":7,"ts":9},
      "s":"not an object",
      "t":{"path":"/m/mid","ts":"late","open":"yes"}},
    "other":1})");
  EXPECT_EQ(
      step_.detectVaultsWithMetadata(),
      (std::vector<Detected>{{"/a/first", 0, false}, {"/m/mid", 0, false}, {"/z/last", 5, true}}));
  EXPECT_EQ(step_.detectVaults(), (std::vector<std::string>{"/a/first", "/m/mid", "/z/last"}));
}

TEST_F(VaultStepTest, AMissingOrMalformedListIsEmpty) {
  // No list has been written yet, so this is the missing file; the loop then covers an empty file,
  // text that is not JSON, and JSON of the wrong shape.
  EXPECT_TRUE(step_.detectVaults().empty());
  for (const char* text : {"", "not json", "[]", R"({"vaults":[]})", R"({"other":{}})"}) {
    writeList(text);
    EXPECT_TRUE(step_.detectVaults().empty()) << text;
  }
}

TEST_F(VaultStepTest, TheXdgListWinsAndTheFlatpakCopyIsTheFallback) {
  const std::string flatpak = home_ + "/.var/app/md.obsidian.Obsidian/config";
  writeList(R"({"vaults":{"a":{"path":"/flatpak"}}})", flatpak);
  // Just the Flatpak copy exists at this point, so it is used.
  EXPECT_EQ(step_.detectVaults(), std::vector<std::string>{"/flatpak"});

  const std::string xdg = root_.path() + "/xdg";
  // Set after the step was built, so the variable has to be read at the time of the call.
  services_.env.set("XDG_CONFIG_HOME", xdg);
  writeList(R"({"vaults":{"a":{"path":"/xdg"}}})", xdg);
  EXPECT_EQ(step_.detectVaults(), std::vector<std::string>{"/xdg"});
  // A relative XDG_CONFIG_HOME is ignored: the home's .config is read.
  services_.env.set("XDG_CONFIG_HOME", "relative");
  // The Flatpak and xdg lists are still in place, so this answer also shows that .config comes
  // before the Flatpak copy.
  writeList(R"({"vaults":{"a":{"path":"/dot-config"}}})");
  EXPECT_EQ(step_.detectVaults(), std::vector<std::string>{"/dot-config"});
}

TEST_F(VaultStepTest, TheLikelyVaultPrefersOpenThenLaterAndTheFirstByPath) {
  const std::string a = vault("A"), b = vault("B"), c = vault("C");
  // C is closed but newest; B is open but older: the open one wins. An
  // invalid open vault never counts.
  writeList(R"({"vaults":{"1":{"path":")" + a + R"(","ts":1},"2":{"path":")" + b +
            R"(","ts":2,"open":true},"3":{"path":")" + c + R"(","ts":9},"4":{"path":")" + home_ +
            R"(/gone","ts":99,"open":true}}})");
  // The missing folder is open with ts 99 and would win on both counts if it were not dropped
  // first. Of the rest, B is the one open vault, so it can also be picked without asking.
  EXPECT_EQ(step_.mostRecentVault(), b);
  EXPECT_EQ(step_.autoResolvableVault(), b);

  writeList(R"({"vaults":{"1":{"path":")" + a + R"(","ts":3},"2":{"path":")" + b +
            R"(","ts":3}}})");
  // Both are closed with ts 3, so the first by path is the likely one. A tie-break is good enough
  // for a suggestion but not for an automatic choice, which stays empty.
  EXPECT_EQ(step_.mostRecentVault(), a);
  EXPECT_EQ(step_.autoResolvableVault(), std::nullopt);

  writeList(R"({"vaults":{"1":{"path":")" + a + R"(","open":true},"2":{"path":")" + b +
            R"(","open":true}}})");
  // Two open vaults are as undecided as two closed ones.
  EXPECT_EQ(step_.autoResolvableVault(), std::nullopt);

  writeList(R"({"vaults":{"1":{"path":")" + c + R"("},"2":{"path":")" + home_ + R"(/gone"}}})");
  // C is closed and has no ts, but it is the one valid vault left, so it is chosen.
  EXPECT_EQ(step_.autoResolvableVault(), c);
  writeList(R"({"vaults":{}})");
  EXPECT_EQ(step_.mostRecentVault(), std::nullopt);
}

TEST_F(VaultStepTest, WritingTheSelectionRecordsItAndSatisfiesTheStep) {
  const std::string notes = vault("Notes");
  // With neither a selection nor a configured vault there is work to do, and work() refuses to
  // guess one.
  EXPECT_EQ(step_.probe(), StepOutcome::needsWork());
  EXPECT_EQ(
      step_.work(),
      std::unexpected(StepError::refused("Pick a vault (or Browse to one) before continuing.")));
  step_.selectedVault = notes;
  ASSERT_TRUE(step_.work());
  EXPECT_EQ(settings(), "export KLOVI_NOTES_DIR=\"" + notes + "\"\n");
  // Read back from the file just written, so the written form and the reader have to agree.
  EXPECT_EQ(step_.configuredVault(), notes);
  EXPECT_EQ(step_.probe(), StepOutcome::satisfied());
  EXPECT_EQ(step_.verify(), StepOutcome::satisfied());
  // Another vault picked but not yet written.
  step_.selectedVault = vault("Other");
  EXPECT_EQ(step_.probe(), StepOutcome::needsWork());
  // Without a selection the configured vault alone decides the probe.
  step_.selectedVault.reset();
  EXPECT_EQ(step_.probe(), StepOutcome::satisfied());
  // A configured vault that no longer passes the rules needs work.
  ASSERT_TRUE(fs().removeDirectory(notes + "/.obsidian"));
  EXPECT_EQ(step_.probe(), StepOutcome::needsWork());
}

TEST_F(VaultStepTest, ARefusedVaultLeavesTheSettingsFileAsItWas) {
  klovi::testing::writeFile(step_.env().configEnvPath, "export OTHER=\"1\"\n");
  // Assigning the selection checks nothing; the folder is validated when it is written.
  step_.selectedVault = home_ + "/Plain";
  ASSERT_TRUE(fs().createDirectories(home_ + "/Plain"));
  auto refused = step_.writeSelectedVault();
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<VaultStep::VaultError>(refused.error()).kind(), Kind::notAVault);

  // Root may write whatever the mode bits say, so the locked folder would not be refused.
  if (::geteuid() != 0) {
    const std::string locked = vault("Locked");
    ASSERT_TRUE(fs().setMode(locked, 0500));
    step_.selectedVault = locked;
    refused = step_.writeSelectedVault();
    // The mode is put back before the assertions, so a failing one does not leave a folder behind
    // that the cleanup may be unable to empty.
    ASSERT_TRUE(fs().setMode(locked, 0700));
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<VaultStep::VaultError>(refused.error()),
              VaultStep::VaultError(Kind::notWritable, locked));
    EXPECT_EQ(
        VaultStep::userText(refused.error()),
        "Klovi can't write into that folder: " + locked + ". Pick a folder you can save files in.");
  }
  // Checked after both refusals: the other setting is still there and no vault line was added.
  EXPECT_EQ(settings(), "export OTHER=\"1\"\n");
}

TEST_F(VaultStepTest, ASettingsWriterRefusalPassesThrough) {
  const std::string notes = vault("Notes");
  // The settings file is a link: the writer refuses it.
  const std::string target = root_.path() + "/real-env";
  klovi::testing::writeFile(target, "export OTHER=\"1\"\n");
  // The vault itself is valid, so the refusal can come just from the settings writer.
  ASSERT_TRUE(fs().symlink(target, step_.env().configEnvPath));
  step_.selectedVault = notes;
  auto refused = step_.writeSelectedVault();
  ASSERT_FALSE(refused);
  // The error is a variant. The writer's own error arrives unchanged and is not turned into a
  // VaultError, so its kind can still be read.
  ASSERT_TRUE(std::holds_alternative<ConfigWriterError>(refused.error()));
  EXPECT_EQ(std::get<ConfigWriterError>(refused.error()).kind(),
            ConfigWriterError::Kind::symlinkedOrIrregularTarget);
  EXPECT_TRUE(VaultStep::userText(refused.error()).starts_with("Klovi can't save your settings: "));
  // Nothing was written through the link into the file it points to.
  EXPECT_EQ(klovi::testing::readFile(target), "export OTHER=\"1\"\n");
}

}  // namespace
}  // namespace klovi::app
