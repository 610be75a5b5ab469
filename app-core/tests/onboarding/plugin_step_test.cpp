// The Obsidian plug-in step over a real vault, the plug-in's own sources
// and a real state folder; a test plays Obsidian by writing the loaded
// stamp.
#include "klovi/app/onboarding/plugin_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/env/user_defaults.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using PKind = PluginStep::PluginError::Kind;

// Builds a home, a vault, a copy of the plug-in's built files and the path of a state folder, all
// below one temporary folder. What a step leaves behind is in those files and in flags_, so a test
// can use a new step for each call.
class PluginStepTest : public ::testing::Test {
 protected:
  PluginStepTest() {
    fs::create_directories(home_ + "/.config/klovi");
    fs::create_directories(vault_ + "/.obsidian");
    // The copy below creates dist itself but not its parents, so this folder must exist first.
    fs::create_directories(repo_ + "/obsidian-plugin");
    fs::copy(KLOVI_OBSIDIAN_PLUGIN_DIST, repo_ + "/obsidian-plugin/dist",
             fs::copy_options::recursive);
    // This line makes vault_ the configured vault; the test that empties the file gets
    // vaultNotConfigured.
    writeFile(home_ + "/.config/klovi/env", "KLOVI_NOTES_DIR=" + vault_ + "\n");
    // A fixed second that is repeated in the expected stamps and markers. It moves only when a
    // test advances it.
    services_.clock.setNow(std::chrono::system_clock::time_point(std::chrono::seconds(1766870400)));
  }

  // The callbacks read the fixture's members when they are called, so changing obsidian_ or
  // profileVaults_ affects a step that already exists. They hold this, so a step must not outlive
  // the fixture.
  PluginStep step() {
    return PluginStep(services_.sys, services_.refusals, AppEnvironment(repo_, state_, home_),
                      flags_,
                      {[this] { return obsidian_; }, [this] { return profileVaults_; },
                       [this](std::string_view line) { log_.emplace_back(line); }});
  }
  std::string plugin(const std::string& vault) { return PluginStep::pluginDir(vault); }
  std::string hash(const std::string& vault) { return PluginStep::vaultHash8(vault); }
  // Obsidian loads the plug-in: it writes its stamp.
  void obsidianLoads(const std::string& vault, long long at) {
    // The constructor does not create the state folder, so a helper that may run before any
    // install has to.
    fs::create_directories(state_);
    // The vault's hash in the name ties the stamp to one vault. loaded_at is in seconds, the unit
    // of the stored install time it is compared with.
    writeFile(state_ + "/plugin-loaded-" + hash(vault) + ".json",
              R"({"loaded_at":)" + std::to_string(at) + R"(,"vault":")" + vault + R"("})");
  }
  std::string dist(const char* name) { return readFile(repo_ + "/obsidian-plugin/dist/" + name); }
  // Replaces the whole manifest, so the installed copy no longer matches the one in dist and
  // counts as out of date.
  void setManifestVersion(const std::string& dir, const std::string& version) {
    writeFile(dir + "/manifest.json", R"({"id":"klovi","version":")" + version + R"("})");
  }

  // Comes first because the paths below are built from it; services_ then needs home_, and flags_
  // needs defaults_.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string vault_ = dir_ / "Vault";
  std::string repo_ = dir_ / "repo";
  std::string state_ = dir_ / "state";
  testing::TestServices services_{home_};
  UserDefaults defaults_{services_.fs, UserDefaults::defaultPath(home_)};
  UserDefaultsFlagStorage flags_{defaults_};
  // Whether notes go to Obsidian at all. When false, the step has nothing to do for the configured
  // vault.
  bool obsidian_ = true;
  std::vector<std::string> profileVaults_;
  // Collects what the step logs, so a test can check both the wording and that nothing was logged.
  std::vector<std::string> log_;
};

// Follows one step through its states: needs work, then blocked while Obsidian has not loaded the
// plug-in, then satisfied by the stamp. The user's progress is read from the vault's files at each
// probe, with no call in between.
TEST_F(PluginStepTest, TheWalkthroughInstallsThenWaitsForObsidiansStamp) {
  auto s = step();
  EXPECT_EQ(s.probe(), StepOutcome::needsWork());
  EXPECT_EQ(PluginStep::footerButton(std::nullopt),
            (PluginStep::FooterButton{"Install plugin", true}));
  ASSERT_TRUE(s.work());

  for (const char* name : {"main.js", "manifest.json", "styles.css"}) {
    EXPECT_EQ(readFile(plugin(vault_) + "/" + name), dist(name)) << name;
  }
  // The text is compared exactly: compact, keys in alphabetical order and slashes left as they
  // are, unlike in the reload request checked further down.
  EXPECT_EQ(readFile(plugin(vault_) + "/data.json"),
            R"({"kloviRepoPath":")" + repo_ + R"(","notesDir":")" + vault_ + R"("})");
  EXPECT_EQ(flags_.intValue(PluginStep::kInstalledAtKey), 1766870400);
  const std::string marker = state_ + "/plugin-installed-" + hash(vault_) + ".json";
  // The mask drops special bits before the comparison. The marker names the user's vault, and only
  // the owner may read or write it.
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(readFile(marker).find(R"("version":"1.0.0")"), std::string::npos);
  EXPECT_FALSE(fs::exists(state_ + "/plugin-reload-request-" + hash(vault_) + ".json"));

  // Installed, not yet loaded: the waiting text follows the enabled list.
  const auto outcome = s.probe();
  ASSERT_EQ(outcome.kind, StepOutcome::Kind::blocked);
  EXPECT_TRUE(outcome.guidance.starts_with("Klovi is installed but not enabled yet."));
  EXPECT_EQ(PluginStep::footerButton(outcome),
            (PluginStep::FooterButton{"Waiting for Obsidian\u2026", false}));
  // probe explains the wait with guidance for the user, while verify just reports that the work is
  // not finished.
  EXPECT_EQ(s.verify(), StepOutcome::needsWork());
  // A list without the plug-in gets another text than no list at all, so the two cases must not be
  // merged.
  writeFile(vault_ + "/.obsidian/community-plugins.json", R"(["dataview"])");
  EXPECT_TRUE(s.probe().guidance.starts_with("Klovi was just added to your vault."));
  writeFile(vault_ + "/.obsidian/community-plugins.json", R"(["dataview","klovi"])");
  EXPECT_TRUE(
      s.probe().guidance.starts_with("Klovi is enabled but Obsidian hasn't loaded it yet."));
  // One byte over 64000 and without a list inside: the step cannot tell whether the plug-in is
  // enabled and falls back to a neutral text.
  writeFile(vault_ + "/.obsidian/community-plugins.json", std::string(64001, ' '));
  EXPECT_TRUE(s.probe().guidance.starts_with("Finishing the Obsidian plugin setup"));
  // The list takes 9 characters, and with 63991 blanks the file is exactly 64000 bytes. That is
  // still read, and blanks after the value are legal JSON.
  writeFile(vault_ + "/.obsidian/community-plugins.json", "[\"klovi\"]" + std::string(63991, ' '));
  EXPECT_TRUE(s.probe().guidance.starts_with("Klovi is enabled"));

  // A stamp older than the install does not count; an equal one does.
  obsidianLoads(vault_, 1766870399);
  EXPECT_EQ(s.probe().kind, StepOutcome::Kind::blocked);
  obsidianLoads(vault_, 1766870400);
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
  EXPECT_EQ(s.verify(), StepOutcome::satisfied());
}

TEST_F(PluginStepTest, ACurrentInstallIsLeftAloneAndOtherDestinationsNeedNothing) {
  auto s = step();
  ASSERT_TRUE(s.work());
  // With the time removed, a second stamp would show: the key has to stay unset, which reads as 0.
  ASSERT_TRUE(flags_.remove(PluginStep::kInstalledAtKey));
  // The content would be the same after a rewrite, so only the file time can show that the file
  // was left alone.
  const auto before = fs::last_write_time(plugin(vault_) + "/main.js");
  ASSERT_TRUE(s.work());
  EXPECT_EQ(flags_.intValue(PluginStep::kInstalledAtKey), 0);
  EXPECT_EQ(fs::last_write_time(plugin(vault_) + "/main.js"), before);

  obsidian_ = false;
  // Nothing is installed any more, so satisfied can only come from the destination not being
  // Obsidian. work() then succeeds without creating the folder again.
  fs::remove_all(vault_ + "/.obsidian/plugins");
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
  EXPECT_EQ(s.verify(), StepOutcome::satisfied());
  ASSERT_TRUE(s.work());
  EXPECT_FALSE(fs::exists(vault_ + "/.obsidian/plugins"));
}

TEST_F(PluginStepTest, ForeignSettingsAreKeptAndACorruptFileIsNeverOverwritten) {
  fs::create_directories(plugin(vault_));
  // An unrelated key and an old path. The install keeps retries, replaces notesDir and adds
  // kloviRepoPath, all in one object with sorted keys.
  writeFile(plugin(vault_) + "/data.json", R"({"retries":3,"notesDir":"/old"})");
  ASSERT_TRUE(step().work());
  EXPECT_EQ(readFile(plugin(vault_) + "/data.json"),
            R"({"kloviRepoPath":")" + repo_ + R"(","notesDir":")" + vault_ + R"(","retries":3})");

  fs::remove_all(plugin(vault_));
  fs::create_directories(plugin(vault_));
  writeFile(plugin(vault_) + "/data.json", "{not json");
  // installConfigured returns the typed error, so the kind and path can be compared.
  auto refused = step().installConfigured();
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<PluginStep::PluginError>(refused.error()),
            PluginStep::PluginError(PKind::corruptDataJSON, plugin(vault_) + "/data.json"));
  EXPECT_EQ(readFile(plugin(vault_) + "/data.json"), "{not json");
  // data.json is judged before the plug-in's files are copied, so a refusal leaves no
  // half-finished install.
  EXPECT_FALSE(fs::exists(plugin(vault_) + "/main.js"));
}

// Each folder from the vault down to the plug-in's own has to be a real folder. A link could lead
// the install out of the vault, and a file in the way must not be replaced.
TEST_F(PluginStepTest, TheFolderChainMustBeFoldersWithoutLinks) {
  fs::create_directories(dir_ / "elsewhere");
  // The target exists and is a folder, so only the link itself can be the reason for the refusal.
  fs::create_directory_symlink(dir_ / "elsewhere", vault_ + "/.obsidian/plugins");
  auto refused = step().installConfigured();
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<PluginStep::PluginError>(refused.error()),
            PluginStep::PluginError(PKind::symlinkInChain, vault_ + "/.obsidian/plugins"));
  // The reason for the log names only the kind of error; the path stays out of it.
  EXPECT_EQ(PluginStep::logReason(refused.error()), "PluginError.symlinkInChain");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  // Removes the link and not the folder it points to.
  fs::remove(vault_ + "/.obsidian/plugins");
  fs::create_directories(vault_ + "/.obsidian/plugins");
  // A plain file where the plug-in's folder belongs, which is another kind of error than a link.
  writeFile(vault_ + "/.obsidian/plugins/klovi", "a file");
  refused = step().installConfigured();
  EXPECT_EQ(std::get<PluginStep::PluginError>(refused.error()).kind(),
            PKind::irregularChainComponent);

  // With no vault configured there is no chain to inspect, so this error comes although the file
  // is still in the way.
  writeFile(home_ + "/.config/klovi/env", "");
  refused = step().installConfigured();
  EXPECT_EQ(std::get<PluginStep::PluginError>(refused.error()).kind(), PKind::vaultNotConfigured);
  EXPECT_EQ(step().hints(),
            std::vector<std::string>{"Finish the vault step first. No vault is configured yet."});
}

// Vaults become known through the user's profiles, through installed markers or as the configured
// one. Known vaults that have the plug-in are refreshed, others are skipped, and only the
// configured vault gets a full install.
TEST_F(PluginStepTest, StartUpRefreshesKnownVaultsAndSkipsThoseWithoutThePlugin) {
  const std::string older = dir_ / "Older";
  const std::string elsewhere = dir_ / "Elsewhere";
  const std::string bare = dir_ / "Bare";
  for (const auto& v : {older, elsewhere, bare}) fs::create_directories(v + "/.obsidian");
  // Older: an earlier plug-in version.
  {
    PluginStep s = step();
    ASSERT_TRUE(s.install(older, PluginStep::InstallScope::fullInstall));
    ASSERT_TRUE(s.install(elsewhere, PluginStep::InstallScope::fullInstall));
  }
  setManifestVersion(plugin(older), "0.9.0");
  // Elsewhere: current files, but data.json names another vault.
  writeFile(plugin(elsewhere) + "/data.json", R"({"notesDir":"/other","kloviRepoPath":"/r"})");
  // Without its marker Elsewhere is unknown: no profile names it. Writing a marker by hand later
  // shows that the marker alone is enough to find it.
  fs::remove(state_ + "/plugin-installed-" + hash(elsewhere) + ".json");
  // Bare is known but never had the plug-in. Start-up must not put it into a vault where the user
  // did not ask for it.
  profileVaults_ = {older, bare};
  const auto installedAt = flags_.intValue(PluginStep::kInstalledAtKey);
  // Moves the clock off the time of the two installs above, so a new stamp can be told from the
  // old one.
  services_.clock.advance(std::chrono::seconds(60));

  // With false nothing is refreshed: Older keeps version 0.9.0 although its profile is already
  // known.
  step().syncOnLaunch(false);
  EXPECT_NE(readFile(plugin(older) + "/manifest.json").find("0.9.0"), std::string::npos);

  // An installed marker names Elsewhere.
  writeFile(state_ + "/plugin-installed-" + hash(elsewhere) + ".json",
            R"({"installed_at":1,"vault":")" + elsewhere + R"(","version":"0.1"})");
  // The hash in this name does not belong to Bare. Bare is named by a profile as well, and neither
  // route may lead to an install there.
  writeFile(state_ + "/plugin-installed-00000000.json",
            R"({"installed_at":1,"vault":")" + bare + R"(","version":"0.1"})");
  step().syncOnLaunch(true);

  EXPECT_EQ(readFile(plugin(older) + "/manifest.json"), dist("manifest.json"));
  // New plug-in files alone leave no reload request. Elsewhere had current files but a wrong
  // data.json, and for that vault a request is written.
  EXPECT_FALSE(fs::exists(state_ + "/plugin-reload-request-" + hash(older) + ".json"));
  EXPECT_NE(readFile(plugin(elsewhere) + "/data.json").find(elsewhere), std::string::npos);
  EXPECT_TRUE(fs::exists(state_ + "/plugin-reload-request-" + hash(elsewhere) + ".json"));
  EXPECT_FALSE(fs::exists(bare + "/.obsidian/plugins"));
  // The configured vault got its full install; refreshes never stamp.
  EXPECT_TRUE(fs::exists(plugin(vault_) + "/main.js"));
  // The full install of the configured vault stamps 1766870460, 60 seconds after the earlier ones.
  // A refresh that stamped would make a load Obsidian had already reported look too old.
  EXPECT_EQ(flags_.intValue(PluginStep::kInstalledAtKey), installedAt + 60);
  // Skipping Bare is normal and not a failure, so it leaves no line in the log.
  EXPECT_TRUE(log_.empty());
}

TEST_F(PluginStepTest, AFailingVaultIsLoggedByHashAndTheNextOneStillRefreshed) {
  const std::string broken = dir_ / "Broken";
  const std::string fine = dir_ / "Fine";
  fs::create_directories(broken + "/.obsidian");
  fs::create_directories(fine + "/.obsidian");
  {
    PluginStep s = step();
    ASSERT_TRUE(s.install(broken, PluginStep::InstallScope::fullInstall));
    ASSERT_TRUE(s.install(fine, PluginStep::InstallScope::fullInstall));
  }
  setManifestVersion(plugin(broken), "0.1");
  setManifestVersion(plugin(fine), "0.1");
  // Valid JSON, but an array has no keys to keep or replace, so it is treated like a corrupt file.
  writeFile(plugin(broken) + "/data.json", "[]");
  // Keeps the configured vault out of this test. Vaults from profiles are refreshed all the same.
  obsidian_ = false;
  // The broken vault comes first, so the refresh of the second proves that the loop goes on after
  // an error.
  profileVaults_ = {broken, fine};
  step().syncOnLaunch(true);
  // The line names the vault by its hash, so the user's folder names do not get into the log.
  EXPECT_EQ(log_, std::vector<std::string>{"vault " + hash(broken) +
                                           " not refreshed: PluginError.corruptDataJSON"});
  EXPECT_EQ(readFile(plugin(fine) + "/manifest.json"), dist("manifest.json"));
}

TEST_F(PluginStepTest, MarkersVaultHashesHintsAndReloads) {
  EXPECT_EQ(PluginStep::vaultHash8("/Users/a/Vault"), PluginStep::vaultHash8("/Users/a/Vault"));
  EXPECT_EQ(PluginStep::vaultHash8("").size(), 8u);
  // The hash is the first 8 hexadecimal digits of the digest, and an empty path is hashed like any
  // other.
  EXPECT_EQ(PluginStep::vaultHash8(""), "e3b0c442");  // SHA-256 of nothing
  fs::create_directories(state_);
  writeFile(state_ + "/plugin-installed-" + hash("/b") + ".json", R"({"vault":"/b"})");
  writeFile(state_ + "/plugin-installed-" + hash("/a") + ".json", R"({"vault":"/a"})");
  // The padding alone is 65536 characters, so the whole file is larger than that and its vault is
  // left out.
  writeFile(state_ + "/plugin-installed-" + hash("/c") + ".json",
            R"({"vault":"/c","pad":")" + std::string(65536, 'x') + R"("})");
  // The name carries the hash of /d but the content names another vault. A marker counts only when
  // the two agree.
  writeFile(state_ + "/plugin-installed-" + hash("/d") + ".json", R"({"vault":"/elsewhere"})");
  // A link to a good marker is not followed, so /a appears once and /a2 not at all.
  fs::create_symlink(state_ + "/plugin-installed-" + hash("/a") + ".json",
                     state_ + "/plugin-installed-" + hash("/a2") + ".json");
  auto expected = std::vector<std::string>{"/a", "/b"};
  // The vaults come back in the order of the marker names, that is by hash and not by path, so the
  // expected order is worked out from the hashes.
  if (hash("/b") < hash("/a")) std::swap(expected[0], expected[1]);
  EXPECT_EQ(step().installedMarkerVaults(), expected);

  // No list of enabled plug-ins exists yet, so both hints apply, and Restricted Mode comes first
  // because it has to be off before a plug-in can be enabled.
  writeFile(vault_ + "/.obsidian/app.json", R"({"restrictedMode":true})");
  EXPECT_EQ(step().hints(),
            (std::vector<std::string>{
                "Turn off Restricted Mode in Obsidian: Settings \u2192 Community plugins \u2192 "
                "Turn on community plugins.",
                "Enable Klovi in Obsidian: Settings \u2192 Community plugins \u2192 toggle on "
                "\u201cKlovi\u201d."}));
  writeFile(vault_ + "/.obsidian/community-plugins.json", R"(["klovi"])");
  writeFile(vault_ + "/.obsidian/app.json", R"({"restrictedMode":false})");
  EXPECT_TRUE(step().hints().empty());

  step().requestReload();
  std::string escaped;
  // Slashes are written as \/ in this file, so /tmp/V is expected as \/tmp\/V. The time beside it
  // is in milliseconds: 1766870400 seconds become 1766870400000.
  for (const char c : vault_) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  EXPECT_EQ(readFile(state_ + "/plugin-reload-request-" + hash(vault_) + ".json"),
            R"({"requested_at":1766870400000,"vault":")" + escaped + R"("})");
}

// Obsidian itself is not here, but the plug-in is plain JavaScript: node
// runs it over a stand-in of Obsidian's plug-in class, and its stamp must
// satisfy the step.
TEST_F(PluginStepTest, TheRealPluginsStampSatisfiesTheStep) {
  if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
  auto s = step();
  ASSERT_TRUE(s.work());
  fs::create_directories(dir_ / "node_modules/obsidian");
  // Only what the plug-in needs to load is imitated. The folder comes as a third constructor
  // argument, because there is no real Obsidian to find data.json for it.
  writeFile(dir_ / "node_modules/obsidian/index.js", R"(
const fs = require("fs");
class Plugin {
  constructor(app, manifest, dir) { this.app = app; this.manifest = manifest; this.dir = dir; }
  async loadData() { return JSON.parse(fs.readFileSync(this.dir + "/data.json", "utf8")); }
  registerInterval() {}
}
module.exports = { Plugin };
)");
  // The timer never fires and leaves nothing running. The process ends with 0 only after onload
  // has finished, so the stamp is complete when the test reads it.
  writeFile(dir_ / "run.js", R"(
global.window = { setInterval: () => 0 };
const dir = process.argv[2];
const KloviPlugin = require(dir + "/main.js");
const manifest = JSON.parse(require("fs").readFileSync(dir + "/manifest.json", "utf8"));
new KloviPlugin({}, manifest, dir).onload().then(() => process.exit(0));
)");
  const auto run = klovi::testing::runProcess(
      {"/usr/bin/node", dir_ / "run.js", plugin(vault_)}, "",
      {"NODE_PATH=" + (dir_ / "node_modules"), "KLOVI_STATE_DIR=" + state_, "HOME=" + home_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(s.probe(), StepOutcome::satisfied());
}

}  // namespace
}  // namespace klovi::app
