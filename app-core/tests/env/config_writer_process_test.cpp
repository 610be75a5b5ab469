// The settings-file writer between real processes: the test binary starts
// itself again as writers ("settings-writer", "settings-writer-forever")
// while the test reads the file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <set>

#include "klovi/app/env/config_writer.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using klovi::testing::ChildProcess;

constexpr const char* kForeign = "# kept by every writer\nFOREIGN_ONE=1\nnot a setting line\n";
constexpr int kWrites = 200;
constexpr int kKeysPerRound = 2000;

struct RealServices {
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), platform::Environment::process(),
                         platform::Clock::real(), http, platform::Random::secure()};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
};

// Args: settings path, home, key prefix. Writes kWrites keys, one per write.
int settingsWriter(const std::vector<std::string>& args) {
  RealServices services;
  ConfigWriter writer(services.sys, services.refusals);
  for (int i = 0; i < kWrites; ++i) {
    const auto key = args[2] + "_" + std::to_string(i);
    if (auto written = writer.writeEnv({{key, "v" + std::to_string(i)}}, args[0], args[1]);
        !written) {
      std::cerr << written.error().userText() << "\n";
      return 1;
    }
  }
  std::cout << "done" << std::endl;
  return 0;
}

// Args: settings path, home. Rewrites kKeysPerRound keys, all with the
// round's value, until it is killed; says "wrote" after the first round.
int settingsWriterForever(const std::vector<std::string>& args) {
  RealServices services;
  ConfigWriter writer(services.sys, services.refusals);
  for (long round = 0;; ++round) {
    ConfigWriter::Values values;
    for (int k = 0; k < kKeysPerRound; ++k) {
      values["K" + std::to_string(k)] = "round-" + std::to_string(round);
    }
    if (!writer.writeEnv(values, args[0], args[1])) return 1;
    if (round == 0) std::cout << "wrote" << std::endl;
  }
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"settings-writer", settingsWriter},
    {"settings-writer-forever", settingsWriterForever},
});

class ConfigWriterProcessTest : public ::testing::Test {
 protected:
  ConfigWriterProcessTest() {
    EXPECT_EQ(std::system(("mkdir -p '" + home_ + "/.config/klovi'").c_str()), 0);
    klovi::testing::writeFile(path_, kForeign);
  }
  library::EnvFileReader::Values parse() {
    return library::EnvFileReader::parse(platform::FileSystem::posix(), path_, home_, refusals_);
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string path_ = home_ + "/.config/klovi/env";
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

// A whole file: the foreign lines first, then only complete owned lines,
// ending in a line feed.
void expectWhole(const std::string& text) {
  ASSERT_TRUE(text.starts_with(kForeign)) << text.substr(0, 200);
  ASSERT_TRUE(text.ends_with("\n"));
  std::size_t start = std::string_view(kForeign).size();
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const auto line = std::string_view(text).substr(start, end - start);
    ASSERT_TRUE(line.starts_with("export ") && line.ends_with("\"")) << line;
    start = end + 1;
  }
}

TEST_F(ConfigWriterProcessTest, TwoWritingProcessesKeepEveryKeyAndForeignLine) {
  ChildProcess first = ChildProcess::inRole("settings-writer", {path_, home_, "FIRST"});
  ChildProcess second = ChildProcess::inRole("settings-writer", {path_, home_, "SECOND"});
  // Reads while both write: every read sees one whole file.
  int reads = 0;
  while (!first.lineReady() || !second.lineReady()) {
    expectWhole(klovi::testing::readFile(path_));
    ++reads;
  }
  EXPECT_EQ(first.readLine(), "done\n");
  EXPECT_EQ(second.readLine(), "done\n");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_GT(reads, 0);

  const auto text = klovi::testing::readFile(path_);
  expectWhole(text);
  const auto values = parse();
  EXPECT_EQ(values.size(), 1u + 2 * kWrites);
  EXPECT_EQ(values.at("FOREIGN_ONE"), "1");
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(values.at("FIRST_" + std::to_string(i)), "v" + std::to_string(i));
    EXPECT_EQ(values.at("SECOND_" + std::to_string(i)), "v" + std::to_string(i));
  }
}

TEST_F(ConfigWriterProcessTest, AWriterKilledMidWriteLeavesAWholeFile) {
  ChildProcess writer = ChildProcess::inRole("settings-writer-forever", {path_, home_});
  ASSERT_EQ(writer.readLine(), "wrote\n");
  // A few reads let it get well into later rounds before the kill.
  for (int i = 0; i < 20; ++i) expectWhole(klovi::testing::readFile(path_));
  writer.kill(SIGKILL);
  EXPECT_EQ(writer.wait(), 128 + SIGKILL);

  expectWhole(klovi::testing::readFile(path_));
  const auto values = parse();
  ASSERT_EQ(values.size(), 1u + kKeysPerRound);
  std::set<std::string> rounds;
  for (int k = 0; k < kKeysPerRound; ++k) rounds.insert(values.at("K" + std::to_string(k)));
  EXPECT_EQ(rounds.size(), 1u) << "keys from two rounds in one file";
}

}  // namespace
}  // namespace klovi::app
