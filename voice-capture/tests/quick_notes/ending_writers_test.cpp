// Ending-writer breadcrumbs in a real state folder: names and times from
// tables, the in-flight rule at its edges, the scan's fingerprint and its
// failures, and the wait on a hand-moved clock.
#include "klovi/voice/quick_notes/ending_writers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::voice::ending_writers {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr pid_t kWriter = 4321;
constexpr long long kNow = 1700000000;
// Ten thousand seconds before kNow, so kWriter is older than the oldest started_at the tests pair
// with it, kNow - 601.
constexpr long long kWriterStart = 1699990000;

TimePoint epochAt(long long s) { return TimePoint(seconds(s)); }

// Fixture over a real temporary folder and the posix file system; just the process table is faked.
// Both fakes know kWriter alone, so a breadcrumb naming another pid, such as 99, counts as left by
// a dead process.
class EndingWritersTest : public ::testing::Test {
 protected:
  EndingWritersTest() {
    // One live writer, kWriter, started at kWriterStart; every other pid dead.
    deps_.processAlive = [](pid_t pid) { return pid == kWriter; };
    // Captures this, so startKnown_ is read at call time and a test can withdraw the start time
    // half way through.
    deps_.processStartedAt = [this](pid_t pid) -> std::optional<double> {
      if (pid != kWriter || !startKnown_) return std::nullopt;
      return static_cast<double>(kWriterStart);
    };
  }
  // Opening the stream truncates, so writing a name again replaces its text. The temporary stream
  // closes at the end of the statement, which puts the text on disk before the next scan reads it.
  void crumb(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  // Reuses one marker name, so a call's text replaces that of the call before and no earlier line
  // leaks into the next case.
  bool inFlight(const std::string& text) {
    crumb("quicknote-ending.1-2", text);
    return writerInFlight(fs_, deps_, dir_ / "quicknote-ending.1-2", epochAt(kNow));
  }
  // Ends in a line feed so that calls can be joined with + into a whole breadcrumb.
  std::string line(const char* key, long long value) {
    return std::string(key) + "=" + std::to_string(value) + "\n";
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  QuickNoteCaptureDeps deps_;
  bool startKnown_ = true;
};

TEST(EndingWritersNamesTest, MarkerNamesAndTimesFollowTheirForm) {
  for (const char* name : {"quicknote-ending.1-22", "quicknote-ending.1234567890-0"}) {
    EXPECT_TRUE(isMarkerName(name)) << name;
  }
  // One broken rule per name: no second number, a third part, a trailing letter, eleven digits
  // where ten pass above, an empty first or second number, another stem, a character in front.
  for (const char* name : {"quicknote-ending.12", "quicknote-ending.1-2-3", "quicknote-ending.1-2a",
                           "quicknote-ending.12345678901-1", "quicknote-ending.-1",
                           "quicknote-ending.1-", "quicknote-ended", "xquicknote-ending.1-2"}) {
    EXPECT_FALSE(isMarkerName(name)) << name;
  }
  EXPECT_EQ(epoch("1700000000"), epochAt(1700000000));
  // Refused outright, not read up to the first odd character: eleven digits, a sign, a space on
  // either side, non-ASCII bytes.
  for (const char* bad : {"", "12345678901", "+5", " 5", "5 ", "\xd9\xa1"}) {
    EXPECT_EQ(epoch(bad), std::nullopt) << bad;
  }
}

TEST_F(EndingWritersTest, TheInFlightRuleAtItsEdges) {
  const std::string pid = line("pid", kWriter);
  const std::string owner = line("owner_started_at", kWriterStart);
  // Confirmed identity: up to 600 s old.
  EXPECT_TRUE(inFlight(pid + line("started_at", kNow - 600) + owner));
  // The limit is inclusive: an age of 600 passes above, 601 does not.
  EXPECT_FALSE(inFlight(pid + line("started_at", kNow - 601) + owner));
  // A start even one second ahead of the clock is refused.
  EXPECT_FALSE(inFlight(pid + line("started_at", kNow + 1) + owner));
  // The recorded owner start is two seconds off what processStartedAt reports, so the pid now
  // belongs to another process. The age is 0, which the 30-second rule would accept: a mismatch is
  // a refusal, not merely an unconfirmed identity.
  EXPECT_FALSE(
      inFlight(pid + line("started_at", kNow) + line("owner_started_at", kWriterStart + 2)));
  // Finished, or finished with letters (then as if absent).
  EXPECT_FALSE(inFlight(pid + line("started_at", kNow) + owner + line("finished_at", kNow)));
  EXPECT_TRUE(inFlight(pid + line("started_at", kNow) + owner + "finished_at=soon\n"));
  // Unconfirmed identity: up to 30 s.
  EXPECT_TRUE(inFlight(pid + line("started_at", kNow - 30)));
  EXPECT_FALSE(inFlight(pid + line("started_at", kNow - 31)));
  // From here the system cannot give a start time, so the owner line has nothing to be compared
  // with. An age of 31 now fails although the same text would pass as confirmed, up to 600.
  startKnown_ = false;
  EXPECT_FALSE(inFlight(pid + line("started_at", kNow - 31) + owner));
  EXPECT_TRUE(inFlight(pid + line("started_at", kNow - 30) + owner));
  // A dead writer, or an unusable breadcrumb.
  EXPECT_FALSE(inFlight(line("pid", 99) + line("started_at", kNow)));
  EXPECT_FALSE(inFlight("pid=\n" + line("started_at", kNow)));
  EXPECT_FALSE(inFlight(pid + "started_at=17000000001\n"));
  // The last line of a key wins.
  EXPECT_TRUE(inFlight(line("pid", 99) + pid + line("started_at", kNow)));
}

TEST_F(EndingWritersTest, TheScanFingerprintsUsableBreadcrumbs) {
  EXPECT_EQ(scan(fs_, deps_, dir_.path(), epochAt(kNow)), (Scan{false, ""}));
  // Written out of name order (2, 1, 3), so the expected fingerprint below also proves the
  // sorting.
  crumb("quicknote-ending.2-1", line("pid", 99) + line("started_at", 100));
  crumb("quicknote-ending.1-1", line("pid", kWriter) + line("started_at", kNow));
  crumb("quicknote-ending.3-1", "pid=\nstarted_at=5\n");  // unusable
  crumb(".quicknote-ending.4-1", line("pid", kWriter) + line("started_at", kNow));
  crumb("other", line("pid", kWriter) + line("started_at", kNow));
  // The name is a valid marker name, but a folder is not a breadcrumb.
  fs::create_directory(dir_ / "quicknote-ending.5-1");
  const Scan first = scan(fs_, deps_, dir_.path(), epochAt(kNow));
  // An entry reads name@started/finished, with "-" for no finish, and entries are joined by "|".
  // The dead writer's breadcrumb stays in the fingerprint although it cannot set the flag.
  EXPECT_EQ(first, (Scan{true, "quicknote-ending.1-1@1700000000/-|quicknote-ending.2-1@100/-"}));
  EXPECT_EQ(scan(fs_, deps_, dir_.path(), epochAt(kNow)), first);
  // Finishing changes both halves of the result: the flag drops, and the entry's "-" becomes the
  // finish time, so a caller comparing fingerprints notices.
  crumb("quicknote-ending.1-1",
        line("pid", kWriter) + line("started_at", kNow) + line("finished_at", kNow));
  EXPECT_EQ(scan(fs_, deps_, dir_.path(), epochAt(kNow)),
            (Scan{false, "quicknote-ending.1-1@1700000000/1700000000|quicknote-ending.2-1@100/-"}));
}

TEST_F(EndingWritersTest, TooManyMarkersOrAHiddenFolderReportAWriter) {
  // The markers are empty and so unusable one by one; the true answer comes from their number.
  // When the scan cannot judge the folder it reports a writer, not a clear folder.
  for (int i = 0; i < 65; ++i) crumb("quicknote-ending." + std::to_string(i) + "-1", "");
  EXPECT_EQ(scan(fs_, deps_, dir_.path(), epochAt(kNow)), (Scan{true, "overflow"}));
  EXPECT_EQ(scan(fs_, deps_, dir_ / "missing", epochAt(kNow)), (Scan{true, "unreadable"}));
}

TEST_F(EndingWritersTest, TheWaitEndsWhenTheWriterFinishesOrAtItsDeadline) {
  // The wait moves this clock itself, so the test takes no real seconds. The clock carries over
  // between the three waits below, and later checks build on where the earlier ones left it.
  platform::ManualClock clock(epochAt(kNow));
  crumb("quicknote-ending.1-1",
        line("pid", kWriter) + line("started_at", kNow) + line("owner_started_at", kWriterStart));
  // The writer never finishes: false at the deadline.
  EXPECT_FALSE(await(fs_, deps_, dir_.path(), clock, epochAt(kNow + 2), 0.2, nullptr));
  EXPECT_EQ(clock.now(), epochAt(kNow + 2));
  // Cancelled before the first step.
  EXPECT_FALSE(await(fs_, deps_, dir_.path(), clock, epochAt(kNow + 10), 0.2, [] { return true; }));
  // It finishes: the next scan sees it.
  crumb("quicknote-ending.1-1",
        line("pid", kWriter) + line("started_at", kNow) + line("finished_at", kNow + 1));
  // A step that is not a number falls back to 50 ms. The marker is already finished when the wait
  // starts, yet the clock ends 50 ms on: one step is taken before the answer.
  EXPECT_TRUE(await(fs_, deps_, dir_.path(), clock, epochAt(kNow + 10), std::nan(""), nullptr));
  EXPECT_EQ(clock.now(), epochAt(kNow + 2) + std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace klovi::voice::ending_writers
