/*
 * Tests the file that records Notion sends in progress, one record for each pair of artifact and
 * profile. A record is opened, may gain observations, then lands or is parked, and is closed or
 * dropped. The fixture's fences share one path, so a new fence knows what an earlier one did just
 * by reading the JSON back. Other tests break the file, fail a write halfway or kill the process
 * after an open, and check that the fence refuses or still finds its record. The expiry test needs
 * no file.
 */
#include "klovi/delivery/notion/notion_send_fence.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/pipe.h"
#include "klovi/testing/temp_dir.h"
#include "support/kill_at_report.h"

namespace klovi::delivery {
namespace {

using State = NotionPendingSend::State;
using Op = platform::FaultInjectingFileSystem::Op;

// Lower case with dashes, because the fence refuses a page_id in capitals or without dashes, as
// the bad-file table shows.
constexpr char kPage[] = "0123abcd-4567-89ef-0123-456789abcdef";
constexpr char kBlock[] = "b0000000-0000-4000-8000-000000000001";

// State and observations keep their defaults, which the fence writes as "sent" and 0. openedAt is
// in Unix seconds.
NotionPendingSend sendOf(std::string artifact, std::string profile = "P1",
                         std::int64_t openedAt = 1'000'000,
                         DeliveryOperation operation = DeliveryOperation::create) {
  NotionPendingSend send;
  send.artifactId = std::move(artifact);
  send.profileId = std::move(profile);
  send.kloviId = "klovi-0123456789abcdef0123456789abcdef";
  send.operation = operation;
  send.openedAt = openedAt;
  return send;
}

// Errors are compared whole, so this text has to match the fence's message to the letter, with the
// detail placed right after the path.
std::string unreadableMessage(const std::string& path, const std::string& detail) {
  return "the Notion pending-send record " + path + " " + detail +
         "; refusing to write to Notion until it is readable, because it is what stops a "
         "retried delivery creating a second page";
}

// Opens a fence record in the folder given, says so, and waits to be killed.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"notion-fence-open",
     [](const std::vector<std::string>& args) {
       // The argument is the path of the record file itself. The results 20 and 21 tell a wrong
       // argument count from a failed open.
       if (args.size() != 1) return 20;
       platform::SeededRandom random(7);
       NotionSendFence fence(args[0], platform::FileSystem::posix(), random);
       if (!fence.open(sendOf("killed"))) return 21;
       // Reports only after open() has succeeded, so the kill cannot come before the record was
       // written.
       testing::reportAndWait();
     }},
});

// Gives each test its own folder and builds fences over one path in it, on the real file system or
// on one that injects faults.
class NotionSendFenceTest : public ::testing::Test {
 protected:
  NotionSendFence fence(platform::FileSystem& fs) { return NotionSendFence(path_, fs, random_); }
  NotionSendFence fence() { return fence(platform::FileSystem::posix()); }
  // An unreadable file gives "(missing)", so a comparison fails with a clear text instead of the
  // test reading an empty result.
  std::string contents() {
    return platform::readFile(platform::FileSystem::posix(), path_).value_or("(missing)");
  }
  // Writes raw bytes past the fence, which is how a test gets a file the fence would never write.
  // The delivery folder may not exist yet, so it is made first.
  void put(const std::string& bytes) {
    std::filesystem::create_directories(dir_ / "delivery");
    ASSERT_TRUE(platform::writeFileAtomically(platform::FileSystem::posix(), path_, bytes));
  }
  // Shows temporary files left behind by a write. Sorted because a directory listing comes in no
  // set order.
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "delivery")) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Has to be declared before path_, which is built from it.
  klovi::testing::TempDir dir_;
  std::string path_ = dir_ / "delivery/notion-pending-sends.json";
  platform::SeededRandom random_{42};
};

TEST_F(NotionSendFenceTest, AMissingFileIsAnEmptyFence) {
  EXPECT_EQ(fence().load(), std::vector<NotionPendingSend>{});
  // Two layers: the outer result says whether the file could be read, the inner one whether the
  // pair has a record. Here the read succeeds and finds none.
  const auto none = fence().record("A", "P1");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(std::filesystem::exists(path_));
  // Closing a record that does not exist succeeds, and it writes the file as an empty list, where
  // the reads before it created nothing.
  ASSERT_TRUE(fence().close("A", "P1"));
  EXPECT_EQ(contents(), "[]");
}

TEST_F(NotionSendFenceTest, RecordsGoThroughTheirLifeAndAreWrittenSorted) {
  NotionSendFence f = fence();
  // Opened out of order on purpose: the file must come out sorted by artifact and then by profile,
  // as a/P1, a/P2, b/2.
  ASSERT_TRUE(f.open(sendOf("b/2", "P1")));
  ASSERT_TRUE(f.open(sendOf("a", "P2")));
  ASSERT_TRUE(f.open(sendOf("a", "P1")));
  ASSERT_TRUE(f.noteObservation("a", "P1"));
  ASSERT_TRUE(f.markLanded("a", "P1", kPage, std::vector<std::string>{kBlock}));
  ASSERT_TRUE(f.park("a", "P2"));
  // Compared byte for byte: members stand in alphabetical order, the slash is escaped, and page_id
  // and block_ids appear just on the record that has them.
  EXPECT_EQ(
      contents(),
      R"([{"artifact_id":"a","block_ids":[")" + std::string(kBlock) +
          R"("],"klovi_id":"klovi-0123456789abcdef0123456789abcdef","observations":1,"opened_at":1000000,"operation":"create","page_id":")" +
          kPage + R"(","profile_id":"P1","state":"landed"},)" +
          R"({"artifact_id":"a","klovi_id":"klovi-0123456789abcdef0123456789abcdef","observations":0,"opened_at":1000000,"operation":"create","profile_id":"P2","state":"parked"},)" +
          R"({"artifact_id":"b\/2","klovi_id":"klovi-0123456789abcdef0123456789abcdef","observations":0,"opened_at":1000000,"operation":"create","profile_id":"P1","state":"sent"}])");
  const auto landed = f.record("a", "P1");
  ASSERT_TRUE(landed && *landed);
  EXPECT_EQ((*landed)->state, State::landed);

  // A new send of a chain replaces its record, parked or not.
  ASSERT_TRUE(f.open(sendOf("a", "P2", 1'000'100)));
  EXPECT_EQ((*f.record("a", "P2"))->state, State::sent);
  // The predicate gets artifact and profile. Dropping a/P1 and closing b/2 leaves one of the three
  // records, the reopened a/P2.
  ASSERT_TRUE(f.dropLanded(
      [](const std::string& a, const std::string& p) { return a == "a" && p == "P1"; }));
  ASSERT_TRUE(f.close("b/2", "P1"));
  EXPECT_EQ(f.load()->size(), 1u);
  EXPECT_EQ(folder(), std::vector<std::string>{"notion-pending-sends.json"});
}

TEST_F(NotionSendFenceTest, LandedCreatesAgeOutAfterThirtyDaysOnly) {
  NotionSendFence f = fence();
  const std::int64_t t = 10'000'000;
  // 2592000 seconds are 30 days of 86400. This landed create is exactly that old and goes; "young"
  // is one second short and stays; "append" is far older but is not a create.
  ASSERT_TRUE(f.open(sendOf("old", "P1", t - 2592000)));
  ASSERT_TRUE(f.markLanded("old", "P1", kPage, std::nullopt));
  ASSERT_TRUE(f.open(sendOf("young", "P1", t - 2591999)));
  ASSERT_TRUE(f.markLanded("young", "P1", kPage, std::nullopt));
  ASSERT_TRUE(f.open(sendOf("append", "P1", t - 5000000, DeliveryOperation::append)));
  ASSERT_TRUE(f.markLanded("append", "P1", kPage, std::nullopt));
  // The fence is given no clock, so the age of the others is measured against the opening time of
  // this new send.
  ASSERT_TRUE(f.open(sendOf("new", "P1", t)));
  const auto loaded = f.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  std::vector<std::string> left;
  for (const auto& send : *loaded) left.push_back(send.artifactId);
  EXPECT_EQ(left, (std::vector<std::string>{"append", "new", "young"}));  // sorted
}

// One record's JSON object, its members as given after the defaults of a
// well-formed record; a member set to "" is left out.
std::string recordText(std::map<std::string, std::string> changes = {}) {
  std::map<std::string, std::string> members = {
      {"artifact_id", "\"a\""}, {"klovi_id", "\"k\""},       {"observations", "0"},
      {"opened_at", "1"},       {"operation", "\"create\""}, {"profile_id", "\"P1\""},
      {"state", "\"sent\""}};
  for (const auto& [key, value] : changes) members[key] = value;
  std::string text;
  for (const auto& [key, value] : members) {
    // The comma goes in front of a member once something has been written, so a member left out
    // leaves no stray comma.
    if (!value.empty()) text += (text.empty() ? "" : ",") + ("\"" + key + "\":" + value);
  }
  return "{" + text + "}";
}

TEST_F(NotionSendFenceTest, UnknownMembersAreIgnored) {
  put("[" + recordText({{"extra", "1"}}) + "]");
  EXPECT_EQ(fence().load()->size(), 1u);
}

TEST_F(NotionSendFenceTest, ABadFileStopsEveryOperationAndIsLeftAlone) {
  // Each record case departs from a good record in one point. A missing member, a wrong type or an
  // unknown state or operation reads as invalid JSON; values that parse but break a rule, such as
  // "landed" without a page_id, as not well formed. An empty file is an error, unlike an absent
  // one.
  const struct {
    std::string bytes;
    std::string detail;
  } cases[] = {
      {"", "is empty"},
      {"{}", "is not valid JSON"},
      {"not json", "is not valid JSON"},
      {"[" + recordText({{"opened_at", ""}}) + "]", "is not valid JSON"},
      {"[" + recordText({{"opened_at", "\"1\""}}) + "]", "is not valid JSON"},
      {"[" + recordText({{"state", "\"gone\""}}) + "]", "is not valid JSON"},
      {"[" + recordText({{"operation", "\"move\""}}) + "]", "is not valid JSON"},
      {"[" + recordText() + "," + recordText() + "]", "holds two records for one note"},
      {"[" + recordText({{"state", "\"landed\""}}) + "]", "holds a record that is not well formed"},
      {"[" + recordText({{"page_id", "\"0123ABCD-4567-89ef-0123-456789abcdef\""}}) + "]",
       "holds a record that is not well formed"},
      {"[" + recordText({{"page_id", "\"0123abcd456789ef0123456789abcdef\""}}) + "]",
       "holds a record that is not well formed"},
      {"[" + recordText({{"block_ids", "[\"x\"]"}}) + "]",
       "holds a record that is not well formed"},
      {"[" + recordText({{"observations", "-1"}}) + "]", "holds a record that is not well formed"},
  };
  for (const auto& c : cases) {
    put(c.bytes);
    NotionSendFence f = fence();
    const DeliveryError expected(DeliveryErrorClass::io, unreadableMessage(path_, c.detail), true);
    EXPECT_EQ(f.load().error(), expected) << c.bytes;
    EXPECT_EQ(f.record("a", "P1").error(), expected);
    // Even a send for another note is refused, since the whole file has to be readable before
    // anything is added to it.
    EXPECT_EQ(f.open(sendOf("z")).error(), expected);
    EXPECT_EQ(f.close("a", "P1").error(), expected);
    EXPECT_EQ(f.noteObservation("a", "P1").error(), expected);
    EXPECT_EQ(f.dropLanded([](auto&, auto&) { return true; }).error(), expected);
    EXPECT_EQ(contents(), c.bytes);
  }
}

TEST_F(NotionSendFenceTest, LandingOrParkingALostRecordFails) {
  NotionSendFence f = fence();
  ASSERT_TRUE(f.open(sendOf("a")));
  const std::string before = contents();
  // Unlike close(), markLanded() and park() need an existing record. None was opened for "b", so
  // both fail and the file keeps its bytes.
  const DeliveryError lost(DeliveryErrorClass::io,
                           unreadableMessage(path_, "lost this note's record"), true);
  EXPECT_EQ(f.markLanded("b", "P1", kPage, std::nullopt).error(), lost);
  EXPECT_EQ(f.park("b", "P1").error(), lost);
  EXPECT_EQ(contents(), before);
}

TEST_F(NotionSendFenceTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  ASSERT_TRUE(fence().open(sendOf("a")));
  const std::string before = contents();
  const DeliveryError failed(DeliveryErrorClass::io,
                             "cannot record the Notion pending-send state at " + path_ +
                                 "; refusing to write to Notion without it, because it is what "
                                 "stops a retried delivery creating a second page",
                             true);
  // Fails one step of the file replacement at a time. Whichever step it is, the caller gets the
  // same error, the old record survives and no temporary file stays in the folder.
  for (Op op : {Op::write, Op::sync, Op::syncDirectory, Op::rename}) {
    platform::FaultInjectingFileSystem faulty(platform::FileSystem::posix());
    faulty.failNth(op, EIO);
    NotionSendFence f = fence(faulty);
    EXPECT_EQ(f.open(sendOf("b")).error(), failed);
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(folder(), std::vector<std::string>{"notion-pending-sends.json"});
  }
}

TEST_F(NotionSendFenceTest, ARecordOpenedByAKilledProcessIsOnDisk) {
  testing::killAtReport("notion-fence-open", {path_});
  // Read by a new fence in this process, so the record can have come from nowhere but the disk.
  const auto found = fence().record("killed", "P1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->state, State::sent);
}

TEST(NotionSendFenceExpiry, SettlesAfterFifteenMinutesEitherWay) {
  const NotionPendingSend send = sendOf("a", "P1", 1'000'000);
  const auto at = [](std::int64_t seconds) { return platform::fromUnixSeconds(seconds); };
  // The limit is 900 seconds of distance in either direction: 899 is not expired and 900 is, both
  // after and before the opening time. Without the backward side, a send stamped ahead of the
  // clock would stay open until the clock caught up.
  EXPECT_FALSE(NotionSendFence::expired(send, at(1'000'899)));
  EXPECT_TRUE(NotionSendFence::expired(send, at(1'000'900)));
  EXPECT_TRUE(NotionSendFence::expired(send, at(999'100)));
  EXPECT_FALSE(NotionSendFence::expired(send, at(999'101)));
}

}  // namespace
}  // namespace klovi::delivery
