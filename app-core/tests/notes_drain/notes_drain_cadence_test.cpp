/*
 * Checks the persistent retry schedule kept for artifact/profile chains, through the JSON record
 * it leaves in a state folder. The tests drive the cadence with made-up instants instead of a real
 * clock, then compare the reloaded entry, the eligibility verdict or the exact bytes on disk.
 * Every cadence call goes through that one file, so the steps within a test build on each other
 * and their order matters. Faults come back as values whose text is compared word for word, so
 * rewording a reason breaks these tests.
 */
#include "klovi/app/notes_drain/notes_drain_cadence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must sit in klovi::app
// beside the types they print, not in the unnamed namespace below.
void PrintTo(const NotesDrainCadenceFault& fault, std::ostream* os) { *os << fault.reason; }
// Prints a subset of the fields. Two entries that differ only in conflicts, manual retries or the
// switch to create look identical in a failure message.
void PrintTo(const NotesDrainCadence::Entry& e, std::ostream* os) {
  *os << e.artifactId << "/" << e.profileId << " attempts=" << e.automaticAttempts
      << " next=" << e.nextEligibleAt << " setup=" << e.awaitingSetup;
}
void PrintTo(const NotesDrainCadence::Eligibility& e, std::ostream* os) {
  *os << "kind=" << static_cast<int>(e.kind) << " at=" << e.at << " reason=" << e.reason;
}

namespace {

using std::chrono::seconds;
using Kind = NotesDrainCadence::Eligibility::Kind;
using TimePoint = NotesDrainCadence::TimePoint;

// Keeps fractions of a second, which the rounding checks rely on: at(739.9) must stay distinct
// from at(740).
TimePoint at(double secondsSince1970) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::duration<double>(secondsSince1970)));
}

// Gives each test its own temporary folder and record path. The members are initialised in
// declaration order and each uses the one before it, so they can't be reordered freely. The
// constructor body creates the state folder only after cadence_ has been built.
class NotesDrainCadenceTest : public ::testing::Test {
 protected:
  NotesDrainCadenceTest() { std::filesystem::create_directories(stateDir_); }
  std::string read() { return klovi::testing::readFile(path_); }
  void write(std::string_view bytes) { klovi::testing::writeFile(path_, bytes); }
  // Loads the record and expects exactly one entry. An empty list yields a default entry, so
  // front() is never called on an empty vector and the test goes on to report its own mismatch.
  NotesDrainCadence::Entry only() {
    auto entries = cadence_.load();
    EXPECT_TRUE(entries.has_value());
    EXPECT_EQ(entries->size(), 1u);
    return entries->empty() ? NotesDrainCadence::Entry{} : entries->front();
  }
  // Builds the full reason, including this test's path, because faults are compared as whole
  // strings.
  std::string fault(const std::string& what) {
    return "the drain cadence record at " + path_ + " " + what;
  }

  klovi::testing::TempDir dir_;
  std::string stateDir_ = dir_ / "state";
  std::string path_ = stateDir_ + "/notes-drain-cadence.json";
  NotesDrainCadence cadence_ =
      NotesDrainCadence::forStateDir(platform::FileSystem::posix(), stateDir_);
};

TEST_F(NotesDrainCadenceTest, AMissingFileIsEmptyAndTheFirstWriteCreatesItWithItsFolder) {
  std::filesystem::remove(stateDir_);
  ASSERT_TRUE(cadence_.load().has_value());
  EXPECT_TRUE(cadence_.load()->empty());
  // A chain with no entry is free to run at once, and asking about it must not create the file, as
  // the next check shows.
  EXPECT_EQ(cadence_.eligibility("a", "p", at(100)).kind, Kind::eligible);
  EXPECT_FALSE(std::filesystem::exists(path_));
  // Waking with nothing parked still writes, which brings back both the removed folder and an
  // empty list.
  EXPECT_EQ(cadence_.wakeAfterSetup(), std::nullopt);
  EXPECT_EQ(read(), "[]");
  ::unlink(path_.c_str());
  EXPECT_EQ(cadence_.forget("a", "p"), std::nullopt);
  EXPECT_EQ(read(), "[]");
}

// The chains are recorded out of order, yet come back sorted by artifact and then profile.
// Instants are stored as whole seconds: 1700000000.9 is cut to 1700000000, and a setup park at
// 1000 gives 1000 + 300 = 1300. The last manual reset is left out of entries that never had one.
TEST_F(NotesDrainCadenceTest, WritesSortedCompactEntriesWithSortedKeysAndEscapedSlashes) {
  ASSERT_EQ(cadence_.recordSwitchToCreate("b", "p"), std::nullopt);
  ASSERT_EQ(cadence_.recordManualRetry("a/1", "q", at(1700000000.9)), std::nullopt);
  ASSERT_EQ(cadence_.recordAwaitingSetup("a/1", "p", at(1000)), std::nullopt);
  EXPECT_EQ(read(),
            "[{\"artifact_id\":\"a\\/1\",\"automatic_attempts\":0,\"awaiting_setup\":true,"
            "\"consecutive_conflicts\":0,\"manual_retries\":0,\"next_eligible_at\":1300,"
            "\"profile_id\":\"p\",\"switched_to_create\":false},"
            "{\"artifact_id\":\"a\\/1\",\"automatic_attempts\":0,\"awaiting_setup\":false,"
            "\"consecutive_conflicts\":0,\"last_manual_reset_at\":1700000000,\"manual_retries\":1,"
            "\"next_eligible_at\":0,\"profile_id\":\"q\",\"switched_to_create\":false},"
            "{\"artifact_id\":\"b\",\"automatic_attempts\":0,\"awaiting_setup\":false,"
            "\"consecutive_conflicts\":0,\"manual_retries\":0,\"next_eligible_at\":0,"
            "\"profile_id\":\"p\",\"switched_to_create\":true}]");
  EXPECT_TRUE(cadence_.hasSwitchedToCreate("b", "p"));
  EXPECT_FALSE(cadence_.hasSwitchedToCreate("a/1", "p"));
}

// Entries without the conflict count and the switch flag still load, with those fields at their
// defaults. A negative manual retry count reads as 0 and a null reset time as unset, while the
// unknown key disappears once the file is rewritten.
TEST_F(NotesDrainCadenceTest, ReadsOlderEntriesAndDropsUnknownKeysOnTheNextWrite) {
  write(R"([{"artifact_id":"a","profile_id":"p","automatic_attempts":2,"next_eligible_at":5,)"
        R"("awaiting_setup":false,"manual_retries":-3,"last_manual_reset_at":null,"extra":1}])");
  const auto entry = only();
  EXPECT_EQ(entry,
            (NotesDrainCadence::Entry{
                .artifactId = "a", .profileId = "p", .automaticAttempts = 2, .nextEligibleAt = 5}));
  ASSERT_EQ(cadence_.recordSwitchToCreate("a", "p"), std::nullopt);
  EXPECT_EQ(read(),
            "[{\"artifact_id\":\"a\",\"automatic_attempts\":2,\"awaiting_setup\":false,"
            "\"consecutive_conflicts\":0,\"manual_retries\":0,\"next_eligible_at\":5,"
            "\"profile_id\":\"p\",\"switched_to_create\":true}]");
}

TEST_F(NotesDrainCadenceTest, AFileThatDoesNotLoadIsReportedAndNeverOverwritten) {
  // Holds just the keys an entry can't do without. It loads on its own, so the last case fails
  // purely because the same chain appears twice.
  const std::string valid =
      R"({"artifact_id":"a","profile_id":"p","automatic_attempts":1,"next_eligible_at":0,"awaiting_setup":false})";
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // Well-formed JSON of the wrong shape, such as an object at the top, a missing key or a number
  // given as a string, shares its reason with broken syntax. Negative numbers and duplicate chains
  // have reasons of their own.
  const std::vector<Case> cases = {
      {"", "is empty, which this code never writes"},
      {"{", "is not valid JSON"},
      {"{}", "is not valid JSON"},
      {"[1]", "is not valid JSON"},
      {R"([{"artifact_id":"a","profile_id":"p","automatic_attempts":1,"next_eligible_at":0}])",
       "is not valid JSON"},
      {R"([{"artifact_id":"a","profile_id":"p","automatic_attempts":"1","next_eligible_at":0,"awaiting_setup":false}])",
       "is not valid JSON"},
      {R"([{"artifact_id":"a","profile_id":null,"automatic_attempts":1,"next_eligible_at":0,"awaiting_setup":false}])",
       "is not valid JSON"},
      {R"([{"artifact_id":"a","profile_id":"p","automatic_attempts":-1,"next_eligible_at":0,"awaiting_setup":false}])",
       "holds a negative attempt count or deadline"},
      {R"([{"artifact_id":"a","profile_id":"p","automatic_attempts":0,"next_eligible_at":-5,"awaiting_setup":false}])",
       "holds a negative attempt count or deadline"},
      {"[" + valid + "," + valid + "]", "holds more than one entry for a chain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    write(c.bytes);
    const NotesDrainCadenceFault expected{fault(c.reason)};
    EXPECT_EQ(cadence_.load().error(), expected);
    EXPECT_EQ(cadence_.entry("a", "p").error(), expected);
    // Eligibility has no separate error channel, so the fault travels as its own kind, with the
    // deadline at 0 and the reason copied in.
    EXPECT_EQ(cadence_.eligibility("a", "p", at(10)),
              (NotesDrainCadence::Eligibility{Kind::cadenceUnavailable, 0, expected.reason}));
    EXPECT_EQ(cadence_.recordFailure("a", "p", at(10), false), expected);
    EXPECT_EQ(cadence_.chargeAutomaticAttempt("a", "p", at(10)), expected);
    EXPECT_EQ(cadence_.wakeAfterSetup(), expected);
    EXPECT_EQ(cadence_.forget("a", "p"), expected);
    // These two queries return a plain bool and a plain count, so an unreadable record looks the
    // same as a chain with no history.
    EXPECT_FALSE(cadence_.hasSwitchedToCreate("a", "p"));
    EXPECT_EQ(cadence_.consecutiveConflicts("a", "p"), 0);
    // None of the mutating calls above may replace bytes they could not load, or the evidence and
    // any salvageable entries would be lost.
    EXPECT_EQ(read(), c.bytes);
  }
}

TEST_F(NotesDrainCadenceTest, ALinkedCadenceFileCannotBeReadAndIsLeftAlone) {
  const std::string target = dir_ / "elsewhere.json";
  klovi::testing::writeFile(target, "[]");
  std::filesystem::create_symlink(target, path_);
  EXPECT_EQ(cadence_.load().error().reason, fault("cannot be read"));
  EXPECT_EQ(cadence_.recordSwitchToCreate("a", "p"),
            NotesDrainCadenceFault{fault("cannot be read")});
  // A write that renamed a new file over the path would replace the link itself, so the link is
  // checked as well as its target.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(klovi::testing::readFile(target), "[]");
}

TEST_F(NotesDrainCadenceTest, EightChargesThenRefusalAndTheCeilingOutranksTheDeadline) {
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(cadence_.chargeAutomaticAttempt("a", "p", at(0)), std::nullopt);
  }
  ASSERT_EQ(cadence_.recordFailure("a", "p", at(1000.7), false), std::nullopt);
  // Eight attempts give the longest wait, 3600 s, counted from 1000.7 cut to 1000, so the deadline
  // is 4600.
  EXPECT_EQ(only().nextEligibleAt, 1000 + 3600);
  const auto before = read();
  // The contents can't show whether a refused charge wrote anything, so the inode is compared:
  // replacing the file gives it a new one.
  struct stat old {};
  ASSERT_EQ(::stat(path_.c_str(), &old), 0);
  EXPECT_EQ(cadence_.chargeAutomaticAttempt("a", "p", at(0)),
            NotesDrainCadenceFault{
                "chain a/p has spent its 8 automatic attempts; only a manual retry re-arms it"});
  struct stat rewritten {};
  ASSERT_EQ(::stat(path_.c_str(), &rewritten), 0);
  EXPECT_NE(old.st_ino, rewritten.st_ino);  // the refused charge still rewrote the file
  EXPECT_EQ(read(), before);
  // At 10 the deadline of 4600 is also still ahead, but the spent attempts are reported first,
  // since waiting would not help.
  EXPECT_EQ(cadence_.eligibility("a", "p", at(10)).kind, Kind::ceilingReached);
  ASSERT_EQ(cadence_.recordManualRetry("a", "p", at(20)), std::nullopt);
  // The retry clears the deadline as well as the attempts; otherwise 4600 would still block the
  // chain at 20.
  EXPECT_EQ(cadence_.eligibility("a", "p", at(20)).kind, Kind::eligible);
  EXPECT_EQ(only().manualRetries, 1);
  EXPECT_EQ(only().lastManualResetAt, 20);
}

TEST_F(NotesDrainCadenceTest, BackoffTable) {
  // The wait is 60 s doubled for each attempt after the first and capped at 3600: the seventh
  // would be 3840. Counts below 1 use the first step, and the largest integer checks that the
  // doubling can't overflow.
  const std::vector<std::pair<std::int64_t, std::int64_t>> table = {
      {-1, 60},  {0, 60},   {1, 60},    {2, 120},
      {3, 240},  {4, 480},  {5, 960},   {6, 1920},
      {7, 3600}, {8, 3600}, {40, 3600}, {std::numeric_limits<std::int64_t>::max(), 3600}};
  for (const auto& [attempts, wait] : table) {
    EXPECT_EQ(NotesDrainCadence::backoff(attempts), wait) << attempts;
  }
}

TEST_F(NotesDrainCadenceTest, FailuresBackOffFromTheirCompletionAndCountConflicts) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(cadence_.chargeAutomaticAttempt("a", "p", at(0)), std::nullopt);
  ASSERT_EQ(cadence_.recordFailure("a", "p", at(500), true), std::nullopt);
  ASSERT_EQ(cadence_.recordFailure("a", "p", at(500), true), std::nullopt);
  EXPECT_EQ(cadence_.consecutiveConflicts("a", "p"), 2);
  // Recording a failure does not itself spend an attempt. Three charges give 240 s, so both
  // failures at 500 lead to 740.
  EXPECT_EQ(only().nextEligibleAt, 740);
  EXPECT_EQ(cadence_.eligibility("a", "p", at(739.9)),
            (NotesDrainCadence::Eligibility{Kind::backingOff, 740, {}}));
  // The deadline is inclusive: the chain is free at 740 itself.
  EXPECT_EQ(cadence_.eligibility("a", "p", at(740)).kind, Kind::eligible);
  // A failure that is not a conflict breaks the run, so the count returns to 0.
  ASSERT_EQ(cadence_.recordFailure("a", "p", at(500), false), std::nullopt);
  EXPECT_EQ(cadence_.consecutiveConflicts("a", "p"), 0);
}

TEST_F(NotesDrainCadenceTest, DeferralsAreBoundedRoundedUpAndNeverEarlier) {
  // The requested instant comes first and the current time second. A request already in the past
  // is raised to now + 1 s, 1001.25, and stored as 1002.
  ASSERT_EQ(cadence_.recordDeferral("a", "p", at(900), at(1000.25)), std::nullopt);
  EXPECT_EQ(only().nextEligibleAt, 1002);  // now + 1 s, rounded up
  ::unlink(path_.c_str());
  ASSERT_EQ(cadence_.recordDeferral("a", "p", at(1000.5 + 7200), at(1000.5)), std::nullopt);
  // Two hours is cut to one: 1000.5 + 3600 = 4600.5, rounded up to 4601.
  EXPECT_EQ(only().nextEligibleAt, 4601);
  ASSERT_EQ(cadence_.recordDeferral("a", "p", at(1010), at(1000)), std::nullopt);
  EXPECT_EQ(only().nextEligibleAt, 4601);  // a later deadline stays
  EXPECT_EQ(NotesDrainCadence::boundedDeferral(at(1030), at(1000)), at(1030));
  // Bounding gives -3999, which is still negative. Storing it would make the record unloadable, so
  // the call is refused and the entry keeps its deadline.
  EXPECT_EQ(cadence_.recordDeferral("a", "p", at(-5000), at(-4000)),
            NotesDrainCadenceFault{"a deferral to an unusable instant was refused"});
  EXPECT_EQ(only().nextEligibleAt, 4601);
}

TEST_F(NotesDrainCadenceTest, ParksGiveBackTheirChargeAndWakeAfterSetupClearsOnlySetupParks) {
  ASSERT_EQ(cadence_.recordPermissionPark("a", "p", at(100)), std::nullopt);
  // With no charge to give back the count stays at 0. A count of -1 would be rejected on the next
  // load.
  EXPECT_EQ(only().automaticAttempts, 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(cadence_.chargeAutomaticAttempt("a", "p", at(0)), std::nullopt);
  ASSERT_EQ(cadence_.recordPermissionPark("a", "p", at(100)), std::nullopt);
  EXPECT_EQ(only().automaticAttempts, 2);
  EXPECT_TRUE(only().awaitingSetup);
  EXPECT_EQ(cadence_.eligibility("a", "p", at(399)),
            (NotesDrainCadence::Eligibility{Kind::awaitingSetup, 400, {}}));
  // A setup park also ends by itself when its 300 s are up, without anyone calling wakeAfterSetup.
  EXPECT_EQ(cadence_.eligibility("a", "p", at(400)).kind, Kind::eligible);
  ASSERT_EQ(cadence_.recordConnectionPark("b", "p", at(100)), std::nullopt);
  ASSERT_EQ(cadence_.wakeAfterSetup(), std::nullopt);
  auto entries = cadence_.load();
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_FALSE((*entries)[0].awaitingSetup);
  EXPECT_EQ((*entries)[0].nextEligibleAt, 0);
  EXPECT_EQ((*entries)[1].nextEligibleAt, 400);  // a connection park is not a setup park
  ASSERT_EQ(cadence_.forget("a", "p"), std::nullopt);
  EXPECT_EQ(only().artifactId, "b");
}

TEST_F(NotesDrainCadenceTest, AWriteThatCannotReplaceTheFileReportsItAndLeavesTheOldOne) {
  ASSERT_EQ(cadence_.recordSwitchToCreate("a", "p"), std::nullopt);
  const auto before = read();
  using Op = platform::FaultInjectingFileSystem::Op;
  // Each of these operations is made to fail in turn while replacing the record. The old bytes
  // must survive all three, and the half-made replacement must be cleaned up.
  for (const auto op : {Op::rename, Op::sync, Op::write}) {
    platform::FaultInjectingFileSystem faulty(platform::FileSystem::posix());
    faulty.failAlways(op, EIO);
    const auto broken = NotesDrainCadence::forStateDir(faulty, stateDir_);
    EXPECT_EQ(broken.recordFailure("a", "p", at(10), false),
              NotesDrainCadenceFault{fault("cannot be written")});
    EXPECT_EQ(read(), before);
    // No temporary file is left beside the record.
    EXPECT_EQ(klovi::testing::filesBelow(stateDir_).size(), 1u);
  }
}

}  // namespace
}  // namespace klovi::app
