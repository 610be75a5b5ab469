// klovi-recorder --selftest-notify-routing as the real program, beside a
// private session bus with the recording notification server, its home,
// state and temporary folders in the test's own; test builds with one rule
// broken, and one whose random source repeats itself so that a test can
// take a fixture's name before the run does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "klovi/platform/random.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/notification_bus.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::recorder {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

// Keeps a report's lines other than the passing ones, so a test can compare failures, info lines
// and totals as one exact string: a further failure anywhere in the run then shows as a
// difference. Each kept line gets back the newline that getline took, blank lines included.
std::string withoutOkLines(const std::string& report) {
  std::istringstream in(report);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ok   - ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// Counts by prefix: rfind with position 0 can match only at the start of the line, so an "ok   - "
// further along is not counted.
int okLines(const std::string& report) {
  std::istringstream in(report);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("ok   - ", 0) == 0 ? 1 : 0;
  return n;
}

// What the test build's random source gives: every byte 0x11.
class SameBytes final : public platform::Random {
 public:
  // Fills whatever length is asked for with the same byte, so a name drawn from this source can be
  // worked out before the run draws it.
  void fill(std::span<std::uint8_t> out) override { std::memset(out.data(), 0x11, out.size()); }
};

class NotifyRoutingSelftestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"home", "state", "tmp"}) ::mkdir((tmp_ / dir).c_str(), 0700);
  }

  // With withBus true, startBus() must have run first, since the address is read through bus_,
  // which is empty until then.
  std::vector<std::string> env(bool withBus) const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + tmp_ / "home",
                                 "KLOVI_STATE_DIR=" + tmp_ / "state", "TMPDIR=" + tmp_ / "tmp"};
    if (withBus) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
    return env;
  }

  struct Run {
    int status = -1;
    std::string out;
  };
  // The run's report, from the file its standard output went to.
  Run run(const std::string& program, bool withBus) {
    // Lies directly in tmp_, outside home, state and tmp, so the report itself does not count as
    // something left behind.
    const std::string report = tmp_ / "report";
    ChildProcess child({program, "--selftest-notify-routing"},
                       ChildOptions{.env = env(withBus),
                                    .in = Stdio::discard(),
                                    .out = Stdio::file(report),
                                    .err = Stdio::discard()});
    // The wait comes before the read: until the program has ended, its report may be incomplete.
    const int status = child.wait();
    return {status, klovi::testing::readFile(report)};
  }

  void startBus() {
    bus_.emplace(KLOVI_NOTIFY_SERVER, tmp_ / "server.log");
    ASSERT_TRUE(bus_->started());
  }

  void expectNothingLeft() {
    for (const char* dir : {"home", "state", "tmp"}) {
      // Comparing with an empty list makes a failure print the paths left over; the is_empty check
      // after it also catches an entry that is not a file, such as an empty folder.
      EXPECT_EQ(klovi::testing::filesBelow(tmp_ / dir), std::vector<std::string>{}) << dir;
      EXPECT_TRUE(std::filesystem::is_empty(tmp_ / dir)) << dir;
    }
  }

  // Declared before bus_ and so destroyed after it: the folder holding server.log outlasts the bus
  // object.
  klovi::testing::TempDir tmp_;
  std::optional<klovi::testing::NotificationBus> bus_;
};

// The first check of each section, in run order, and the end of the run.
void expectSectionsInOrder(const std::string& out, const std::string& usable) {
  // End of the last match. Each search starts here, so a section that is printed too early is not
  // found and the helper stops with the whole report shown.
  std::size_t at = 0;
  for (const std::string& line : std::vector<std::string>{
           "ok   - notify token absolute note path → an obsidian:// link we build\n",
           "ok   - notify route each banner resolves to its own target (recordings)\n",
           "ok   - notify journal one journalled banner is gone — that is the click\n",
           "ok   - notify journal the file is owner-only\n",
           "ok   - notify record-start a started recording is not a refusal\n",
           "ok   - notify record-start spawn a script that will not run still earns a banner\n",
           "ok   - notify linger the table is empty once every handler is retired\n",
           "ok   - notify meeting menu empty roster is the plain start alone\n",
           "ok   - notify meeting categories a foreign identifier has no stamp to read\n",
           "ok   - notify meeting roster a file that does not exist reads as empty\n",
           "ok   - notify silence the token is the fixed prefix plus the marker\n",
           "ok   - notify silence the posted warning carries the recording it is about\n"
           "info - notification-center-usable: " +
               usable + "\n\n391/391 passed\nPASS\n",
       }) {
    const std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << out;
    at = found + line.size();
  }
  // Nothing may follow the final PASS, and the next check allows nothing before the first section.
  EXPECT_EQ(at, out.size());
  EXPECT_EQ(out.rfind("ok   - notify token absolute note path", 0), 0u);
}

TEST_F(NotifyRoutingSelftestTest, PassesBesideANotificationServerAndPostsNothing) {
  startBus();
  const Run report = run(KLOVI_RECORDER_BINARY, true);
  EXPECT_EQ(report.status, 0);
  // Counted from the lines themselves, apart from the total the program prints about itself.
  EXPECT_EQ(okLines(report.out), 391);
  expectSectionsInOrder(report.out, "true");
  // The server was asked whether it answers, and nothing else: no banner,
  // no withdrawal.
  EXPECT_EQ(bus_->log(), "GetServerInformation\n");
  expectNothingLeft();
}

TEST_F(NotifyRoutingSelftestTest, WithoutABusItPassesTheSameAndSaysSo) {
  const Run report = run(KLOVI_RECORDER_BINARY, false);
  EXPECT_EQ(report.status, 0);
  expectSectionsInOrder(report.out, "false");
  expectNothingLeft();
}

TEST_F(NotifyRoutingSelftestTest, ABrokenRuleFailsExactlyTheChecksThatHoldIt) {
  // The digest has 16 digits where 32 are wanted. One check fails, which leaves 390 of 391.
  const Run digest = run(KLOVI_SHORT_DIGEST_BUILD, false);
  EXPECT_EQ(digest.status, 1);
  EXPECT_EQ(withoutOkLines(digest.out),
            "FAIL - notify meeting action the digest is 32 lowercase hex — 128 bits, not "
            "brute-forceable: got true:16, want true:32\n"
            "info - notification-center-usable: false\n\n390/391 passed\nFAIL\n");
  const Run version = run(KLOVI_JOURNAL_V2_BUILD, false);
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(withoutOkLines(version.out),
            "FAIL - notify journal decode skips malformed entries but keeps good ones: got , want "
            "N9\n"
            "FAIL - notify meeting expiry a garbage stamp in the journal decodes as ALREADY "
            "expired: got <none>, want 0.0\n"
            "info - notification-center-usable: false\n\n389/391 passed\nFAIL\n");
  // Two failures out of 391 leave 389 passing lines, in agreement with the printed total.
  EXPECT_EQ(okLines(version.out), 389);
  expectNothingLeft();
}

TEST_F(NotifyRoutingSelftestTest, AFixtureNameTakenBeforeTheRunStopsItUnwritten) {
  // Works only while SameBytes gives the same bytes as the random source in
  // KLOVI_SAME_RANDOM_BUILD; otherwise the link below would have a name the run never tries.
  const std::string uuid = SameBytes().uuid();
  const std::string victim = tmp_ / "victim";
  ::mkdir(victim.c_str(), 0700);
  struct Case {
    const char* prefix;
    // The run ends at the fixture that fails, which counts as a check: 121 passed before it, so
    // 122 in total. The second fixture comes later, hence 199 of 200, and is reached because the
    // first case's link has been removed by then.
    const char* count;
  } cases[] = {
      {"klovi-journal-selftest-", "121/122 passed\n"},
      {"klovi-recordstart-selftest-", "199/200 passed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string taken = tmp_ / "tmp/" + c.prefix + uuid;
    // mkdir fails with "File exists" on a symbolic link even when it points to a folder. A run
    // that took the existing name as its own would write into victim.
    ASSERT_EQ(::symlink(victim.c_str(), taken.c_str()), 0);
    const Run report = run(KLOVI_SAME_RANDOM_BUILD, false);
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(withoutOkLines(report.out), "FAIL - notify fixture folder could not be made: " +
                                              taken + " (mkdir: File exists)\n" + c.count);
    // Nothing was written through the link, and the link is still there: the run does not clear
    // away a name it did not create.
    EXPECT_TRUE(std::filesystem::is_empty(victim));
    EXPECT_TRUE(std::filesystem::is_symlink(taken));
    ::unlink(taken.c_str());
  }
  // With the links unlinked, tmp must be empty, so the journal fixture made in the second case was
  // removed although that run stopped early.
  expectNothingLeft();
}

}  // namespace
}  // namespace klovi::recorder
