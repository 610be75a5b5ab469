// The one-time migration of a notes-folder setup into destinations.json,
// on real files, and two processes migrating at once.
#include "klovi/app/destinations/destinations_migrator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "klovi/app/env/destinations_config.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using delivery::DestinationProfileStore;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// Args: home, notes folder. Waits for "go", migrates, prints the answer.
int migrate(const std::vector<std::string>& args) {
  // The child runs on the real file system, clock and random source, since the race between two
  // processes is what is tested. Just the network is replaced, as a migration needs none.
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), platform::Environment::process(),
                         platform::Clock::real(), http, platform::Random::secure()};
  auto refusals = library::RefusalLog::writingTo(stderr);
  // std::endl flushes, so the parent can read the word while this process waits for its line. The
  // test holds both children here and then releases them together.
  std::cout << "ready" << std::endl;
  std::string line;
  // End of input means the parent went away before giving the word, so the child leaves with a
  // failure and touches no file.
  if (!std::getline(std::cin, line)) return 1;
  // Home and notes folder come from the arguments, not from the child's own environment. Both
  // children share a home and so aim at the same file, but each brings its own folder, which later
  // shows whose write landed.
  const bool wrote = DestinationsMigrator::materializeIfNeeded(
      {{"HOME", args[0]}, {"KLOVI_NOTES_DIR", args[1]}}, args[0], sys, refusals);
  std::cout << (wrote ? "true" : "false") << std::endl;
  return 0;
}

// The value is of no interest. Its initialiser registers the role during static initialisation, so
// that ChildProcess::inRole can ask for "migrate" by name.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({{"migrate", migrate}});

class DestinationsMigratorTest : public ::testing::Test {
 protected:
  std::string store() const { return home_ + "/.config/klovi/destinations.json"; }
  bool materialize(const DestinationsMigrator::Env& env) {
    return DestinationsMigrator::materializeIfNeeded(env, home_, services_.sys, services_.refusals);
  }
  DestinationsMigrator::Env env(std::string notes) const {
    return {{"HOME", home_}, {"KLOVI_NOTES_DIR", std::move(notes)}};
  }
  // Reads the file through the real codec and expects one profile with all three routes pointing
  // at it. The function returns void because gtest's ASSERT macros need that. A failed ASSERT
  // leaves just this helper, and the calling test goes on.
  void expectMigrated(const std::string& path, const std::string& vault) const {
    auto store = delivery::SchemaCodec::decode<DestinationProfileStore>(readFile(path));
    ASSERT_TRUE(store);
    ASSERT_EQ(store->profiles.size(), 1u);
    EXPECT_EQ(store->profiles[0].profileId, "obsidian-default");
    EXPECT_EQ(store->profiles[0].displayName, "Obsidian vault");
    EXPECT_EQ(store->profiles[0].config.at("vault_path"), delivery::JSONValue::string(vault));
    EXPECT_EQ(store->defaults,
              (std::map<std::string, std::string>{{"import", "obsidian-default"},
                                                  {"meeting", "obsidian-default"},
                                                  {"quick-note", "obsidian-default"}}));
  }

  // Members are initialised in the order they are declared: home_ is built from dir_, and
  // services_ from home_. Changing the order would read a member before it exists.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
};

TEST_F(DestinationsMigratorTest, ANotesFolderBecomesTheFileOnce) {
  // The question is asked before the migration and must not write anything itself. If it did, the
  // materialize call that follows would find a file and answer false.
  EXPECT_TRUE(
      DestinationsMigrator::wouldMaterialize(env("  /v/Vault \n"), services_.fs, services_.env));
  EXPECT_TRUE(materialize(env("  /v/Vault \n")));
  expectMigrated(store(), "/v/Vault");
  // Both the bytes and the time of the last write are kept. The time also catches a second run
  // that rewrites the file with the same content.
  const auto first = readFile(store());
  const auto written = fs::last_write_time(store());

  EXPECT_FALSE(
      DestinationsMigrator::wouldMaterialize(env("/v/Other"), services_.fs, services_.env));
  EXPECT_FALSE(materialize(env("/v/Other")));
  EXPECT_EQ(readFile(store()), first);
  EXPECT_EQ(fs::last_write_time(store()), written);
}

TEST_F(DestinationsMigratorTest, NothingIsDueWithoutANotesFolderOrWithAnyFile) {
  const struct {
    const char* what;
    DestinationsMigrator::Env env;
    std::function<void()> make;
  } cases[] = {
      {"no notes folder", {{"HOME", home_}}, [] {}},
      {"a blank notes folder", env(" \t\n"), [] {}},
      {"a file that does not decode", env("/v"),
       [&] {
         fs::create_directories(home_ + "/.config/klovi");
         writeFile(store(), "{not json");
       }},
      {"a dangling link", env("/v"),
       [&] {
         fs::create_directories(home_ + "/.config/klovi");
         // The link's target does not exist, so a check that follows links would report no file
         // here. The migration has to count the link itself as a file already in place.
         fs::create_symlink(dir_ / "nowhere", store());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_FALSE(DestinationsMigrator::wouldMaterialize(c.env, services_.fs, services_.env));
    EXPECT_FALSE(materialize(c.env));
    // Links are tested first because fs::exists follows them and would say false for the dangling
    // one. The target must still be missing, since a write through the link would have created it.
    if (fs::is_symlink(store())) {
      EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    } else if (fs::exists(store())) {
      EXPECT_EQ(readFile(store()), "{not json");
    }
    // Clears the way for the next row. fs::remove deletes a link rather than its target, and it
    // does not fail in the rows that left no file.
    fs::remove(store());
  }
}

TEST_F(DestinationsMigratorTest, TheDestinationsFileVariableNamesThePath) {
  const std::string other = dir_ / "elsewhere/destinations.json";
  auto withFile = env("/v/Vault");
  // The blanks around the path are trimmed like those around the notes folder. The folder
  // "elsewhere" is not made by the test, so the migration has to create it.
  withFile["KLOVI_DESTINATIONS_FILE"] = " " + other + " ";
  EXPECT_TRUE(materialize(withFile));
  expectMigrated(other, "/v/Vault");
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(DestinationsMigratorTest, AFolderThatMayNotBeWrittenGivesFalseAndNoFile) {
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(home_ + "/.config");
  // The settings folder is a link that leads out of the home folder. The migration must refuse to
  // write through it, and the empty target shows that not even a partial file was left there.
  fs::create_symlink(outside, home_ + "/.config/klovi");
  EXPECT_FALSE(materialize(env("/v/Vault")));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(DestinationsMigratorTest, TwoProcessesMigratingAtOnceLandOneStore) {
  // How the two processes interleave differs from run to run, so the race is repeated. Each round
  // starts without a home folder, or the file from the round before would make both answer false.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(home_);
    auto first = klovi::testing::ChildProcess::inRole("migrate", {home_, "/v/First"});
    auto second = klovi::testing::ChildProcess::inRole("migrate", {home_, "/v/Second"});
    // Both children must be up before either gets the word. Otherwise the first could finish while
    // the second was still starting, and nothing would be contested.
    ASSERT_EQ(first.readLine(), "ready\n");
    ASSERT_EQ(second.readLine(), "ready\n");
    first.send("go\n");
    second.send("go\n");
    const std::string a = first.readLine();
    const std::string b = second.readLine();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    // Exactly one child may report that it wrote.
    ASSERT_NE(a, b);
    ASSERT_TRUE((a == "true\n" && b == "false\n") || (a == "false\n" && b == "true\n"));
    // The file must hold the folder of the child that answered true. This catches a loser that
    // says false but has still replaced the winner's file.
    expectMigrated(store(), a == "true\n" ? "/v/First" : "/v/Second");
  }
}

}  // namespace
}  // namespace klovi::app
