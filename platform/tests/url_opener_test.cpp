#include "klovi/platform/url_opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

class OpenURLTest : public ::testing::Test {
 protected:
  // A stand-in opener that writes its arguments to "seen", then runs
  // `then` ("exit 0", ...).
  std::string opener(const std::string& then) {
    const std::string path = dir_.path() + "/opener";
    klovi::testing::writeFile(path,
                              "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen() + "'\n" + then + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string seen() { return dir_.path() + "/seen"; }

  klovi::testing::TempDir dir_;
};

TEST_F(OpenURLTest, TheOpenerGetsTheURLAsItsOnlyArgument) {
  EXPECT_TRUE(openURL("https://relay.example/notion/begin?state=abc", opener("exit 0")));
  EXPECT_EQ(klovi::testing::readFile(seen()), "https://relay.example/notion/begin?state=abc|");
}

TEST_F(OpenURLTest, AnOpenerThatStaysWithTheBrowserCountsAsOpened) {
  // The stand-in tells its pid through a FIFO, which blocks it until this
  // test reads, then stays as xdg-open does with some browsers.
  const std::string gate = dir_.path() + "/gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const std::string program = opener("echo $$ > '" + gate + "'; exec sleep 600");
  ManualClock clock;
  std::thread settle([&] {
    clock.awaitWaiters(1);
    clock.advance(std::chrono::seconds(2));
  });

  EXPECT_TRUE(openURL("https://relay.example/", program, clock));
  settle.join();
  const pid_t pid = std::stoi(klovi::testing::readFile(gate));
  EXPECT_EQ(::kill(pid, SIGKILL), 0);
}

TEST_F(OpenURLTest, AnOpenerThatFailsAtOnceIsReported) {
  EXPECT_FALSE(openURL("https://relay.example/", opener("exit 4")));
  EXPECT_FALSE(openURL("https://relay.example/", opener("kill -TERM $$")));
  EXPECT_FALSE(openURL("https://relay.example/", dir_.path() + "/missing"));
}

TEST_F(OpenURLTest, AnythingButAWebURLNeverReachesTheOpener) {
  const std::string program = opener("exit 0");
  for (const char* url : {"--help", "file:///etc/passwd", "klovi://notion?s=A",
                          "https://relay.example/a b", "https://relay.example/\n", ""}) {
    EXPECT_FALSE(openURL(url, program)) << url;
  }
  EXPECT_FALSE(std::filesystem::exists(seen()));
}

}  // namespace
}  // namespace klovi::platform
