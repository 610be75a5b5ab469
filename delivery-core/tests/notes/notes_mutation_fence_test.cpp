// The Apple Notes mutation fence over a real state folder: its file format,
// record lifecycle and settling, refusal of an unreadable file, and what a
// process killed with SIGKILL while it opened a record or rewrote the file
// leaves behind.
#include "klovi/delivery/notes/notes_mutation_fence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "klovi/platform/file_system_wrapper.h"
#include "klovi/testing/child_role.h"
#include "support/kill_at_report.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

// A fixed time in seconds. The fence is given its times by the caller, so the tests can stand
// exactly on an age limit without waiting.
constexpr int64_t kT = 1'700'000'000;

// The values fill the struct by position, and several neighbours are strings, so swapping two of
// them would still compile. The last one, the observation count, starts at 0.
NotesPendingMutation record(std::string target, std::string artifact, std::string profile,
                            int64_t openedAt) {
  return {std::move(target),
          std::move(artifact),
          std::move(profile),
          "klovi-artifact:x",
          "0123456789abcdef",
          openedAt,
          0};
}

using testing::reportAndWait;

// Stops the process just before the fence file is replaced.
class StopBeforeRename : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  [[nodiscard]] std::expected<void, platform::Error> rename(const std::string& from,
                                                            const std::string& to) override {
    // The child reports from here and waits to be killed, so the real rename below is never
    // reached and the fence file keeps its old content.
    reportAndWait();
    return FileSystemWrapper::rename(from, to);
  }
};

// The initialiser runs before main and registers the roles under the names the tests ask for.
// Nothing reads the variable afterwards.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"fence-open-then-stop",
     [](const std::vector<std::string>& args) {
       NotesMutationFence fence(platform::FileSystem::posix(), args.at(0));
       // Leaving with 3 before the report tells a failed open apart from a process killed where
       // the test wants it.
       if (!fence.open(record("folder:f1", "A1", "P1", kT))) return 3;
       // By now open has returned, so whatever it promised must already be in the file; no
       // destructor will run after this.
       reportAndWait();
     }},
    {"fence-stop-while-rewriting",
     [](const std::vector<std::string>& args) {
       StopBeforeRename fs(platform::FileSystem::posix());
       NotesMutationFence fence(fs, args.at(0));
       (void)fence.open(record("folder:f2", "A2", "P1", kT));
       // Reached only if open came back, which would mean the process was not stopped at the
       // rename.
       return 4;
     }},
});

class NotesMutationFenceTest : public ::testing::Test {
 protected:
  // Each call builds a new fence, so every step of a test reads its records from the file and none
  // can pass because of something kept in memory.
  NotesMutationFence fence() { return NotesMutationFence(platform::FileSystem::posix(), path_); }

  void runAndKill(const std::string& role) { testing::killAtReport(role, {path_}); }

  testing::ScratchFolder dir_;
  // dir_ has to be declared before this member, since the path is built from it during
  // construction.
  std::string path_ = dir_ / "delivery/notes-pending-mutations.json";
};

TEST_F(NotesMutationFenceTest, MissingFileHasNoRecordsAndOpenCreatesIt) {
  EXPECT_TRUE(fence().load().value().empty());
  ASSERT_TRUE(fence().open(record("folder:a", "A1", "P1", kT)));
  // The bytes are compared whole: keys in alphabetical order, no spaces and no newline at the end.
  // Another layout would be a change of the file format.
  EXPECT_EQ(dir_.read("delivery/notes-pending-mutations.json"),
            R"([{"artifact_id":"A1","block_digest":"0123456789abcdef","observations":0,)"
            R"("opened_at":1700000000,"profile_id":"P1","sentinel":"klovi-artifact:x",)"
            R"("target":"folder:a"}])");
  // An empty file counts as no records, just like a missing one. It is not treated as damaged.
  dir_.write("delivery/notes-pending-mutations.json", "");
  EXPECT_TRUE(fence().load().value().empty());
}

// The records are opened in the opposite order from the one expected, so the order comes from the
// target and not from the time of writing. The search text includes the backslash; an unescaped
// slash would not be found and the comparison would fail.
TEST_F(NotesMutationFenceTest, RecordsAreOrderedByTargetAndSlashesEscaped) {
  ASSERT_TRUE(fence().open(record("note:b", "A1", "P1", kT)));
  ASSERT_TRUE(fence().open(record("folder:x/a", "A1", "P1", kT)));
  const std::string text = dir_.read("delivery/notes-pending-mutations.json");
  EXPECT_LT(text.find("folder:x\\/a"), text.find("note:b"));
}

TEST_F(NotesMutationFenceTest, UnreadableFileRefusesEveryOperationAndStaysAsItWas) {
  // The inputs are valid JSON of the wrong type, no JSON at all, and a record that lacks only its
  // observations. One incomplete record is enough to refuse the whole file.
  for (std::string bytes : {std::string("{}"), std::string("garbage"),
                            std::string(R"([{"artifact_id":"A1","block_digest":"d","opened_at":1,)"
                                        R"("profile_id":"P","sentinel":"s","target":"t"}])")}) {
    dir_.write("delivery/notes-pending-mutations.json", bytes);
    const auto loaded = fence().load();
    ASSERT_FALSE(loaded) << bytes;
    EXPECT_EQ(loaded.error().errorClass, DeliveryErrorClass::io);
    EXPECT_TRUE(loaded.error().retryable);
    EXPECT_THAT(loaded.error().message,
                ::testing::StartsWith("the Apple Notes pending-mutation record " + path_ +
                                      " is not valid JSON; refusing to write to Notes"));
    // Writing a fresh list here would wipe out records of writes that may still be unsettled, so
    // both operations fail and the bytes stay as they were.
    EXPECT_FALSE(fence().open(record("note:a", "A1", "P1", kT)));
    EXPECT_FALSE(fence().close("note:a", "A1", "P1"));
    EXPECT_EQ(dir_.read("delivery/notes-pending-mutations.json"), bytes);
  }
}

TEST_F(NotesMutationFenceTest, OpenReplacesTheChainsRecordAndForgetsOldOnes) {
  // 2'592'000 seconds are 30 days, and distance counts in both directions. When c is opened, b
  // lies 5'183'999 seconds ahead of it and is dropped. When a is opened at T, c is 2'591'999
  // seconds old, one second short of the limit, and stays.
  ASSERT_TRUE(fence().open(record("note:a", "A1", "P1", kT - 2'592'000)));
  ASSERT_TRUE(fence().open(record("note:b", "A9", "P1", kT + 2'592'000)));
  ASSERT_TRUE(fence().open(record("note:c", "A8", "P1", kT - 2'591'999)));
  ASSERT_TRUE(fence().open(record("note:a", "A1", "P1", kT)));
  // The count is raised first so that the open after it has something to reset: the new record
  // replaces the old one and starts again at 0.
  ASSERT_TRUE(fence().noteObservation("note:a", "A1", "P1"));
  ASSERT_TRUE(fence().open(record("note:a", "A1", "P1", kT)));
  // a (T) and c (T - 29 days 23:59:59) are left; b went when c was opened.
  const auto records = fence().load().value();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "note:a");
  EXPECT_EQ(records[0].observations, 0);
  EXPECT_EQ(records[1].target, "note:c");
}

// One more than the largest int64_t would overflow, which is undefined for signed numbers, so the
// count stays at the maximum.
TEST_F(NotesMutationFenceTest, ObservationsSaturate) {
  NotesPendingMutation full = record("note:a", "A1", "P1", kT);
  full.observations = std::numeric_limits<int64_t>::max();
  ASSERT_TRUE(fence().open(full));
  ASSERT_TRUE(fence().noteObservation("note:a", "A1", "P1"));
  EXPECT_EQ(fence().load().value()[0].observations, std::numeric_limits<int64_t>::max());
}

TEST_F(NotesMutationFenceTest, StandingSettlesAtTheHorizonInBothDirections) {
  // A1 is the caller's own record, A2 a foreign one on the same target, and A3 sits on another
  // target where it must not count.
  const std::vector<NotesPendingMutation> records = {record("note:a", "A1", "P1", kT),
                                                     record("note:a", "A2", "P1", kT),
                                                     record("note:b", "A3", "P1", kT)};
  auto at = [&](int64_t now) {
    return NotesMutationFence::standing(records, "note:a", "A1", "P1", now);
  };
  // At 899 seconds both records are live, so A2 still stands in the way. At 900 the own record has
  // expired and the foreign one no longer counts.
  EXPECT_TRUE(at(kT + 899).mine);
  EXPECT_FALSE(at(kT + 899).mineIsExpired);
  EXPECT_EQ(at(kT + 899).liveForeign->artifactId, "A2");
  EXPECT_TRUE(at(kT + 900).mineIsExpired);
  EXPECT_FALSE(at(kT + 900).liveForeign);
  // A clock set back by 900 seconds expires the record too. Otherwise one with a time in the
  // future would hold its target until the clock caught up.
  EXPECT_TRUE(at(kT - 900).mineIsExpired);
  EXPECT_FALSE(NotesMutationFence::standing(records, "note:c", "A1", "P1", kT).liveForeign);
}

TEST_F(NotesMutationFenceTest, DropLandedRemovesOnlySettledRecordsOfLandedChains) {
  ASSERT_TRUE(fence().open(record("note:a", "A1", "P1", kT)));
  ASSERT_TRUE(fence().open(record("note:b", "A2", "P1", kT + 100)));
  // Says that every chain has landed, which leaves age as the only thing that decides below.
  const auto all = [](std::string_view, std::string_view) { return true; };
  ASSERT_TRUE(fence().dropLanded(kT + 899, all));
  EXPECT_EQ(fence().load().value().size(), 2u);
  // At this time A1's record is 900 seconds old and goes, while A2's, opened 100 seconds later, is
  // only 800 old and stays although its chain has landed too.
  ASSERT_TRUE(fence().dropLanded(kT + 900, all));
  const auto left = fence().load().value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].artifactId, "A2");
}

// The child is killed right after open returns. Finding the record shows that open does not return
// before it is in the file.
TEST_F(NotesMutationFenceTest, RecordOpenedByAKilledProcessSurvives) {
  runAndKill("fence-open-then-stop");
  const auto records = fence().load();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].target, "folder:f1");
}

TEST_F(NotesMutationFenceTest, ProcessKilledWhileRewritingLeavesTheOldListReadable) {
  ASSERT_TRUE(fence().open(record("folder:f1", "A1", "P1", kT)));
  // The child tries to add A2 and dies before the rename, so the list must be the old one in full:
  // A1 alone, neither cut short nor mixed with the new record.
  runAndKill("fence-stop-while-rewriting");
  const auto records = fence().load();
  ASSERT_TRUE(records) << records.error().message;
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].artifactId, "A1");
  // Whatever the killed process left behind must not get in the way of the next rewrite.
  ASSERT_TRUE(fence().close("folder:f1", "A1", "P1"));
  EXPECT_TRUE(fence().load().value().empty());
}

}  // namespace
}  // namespace klovi::delivery
