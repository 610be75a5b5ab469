// The output ducker over the in-memory sound server and a real state
// folder: ramps, verdicts, snapshots and the recovery sweep, with the sleep
// injected so every ramp runs at once and a test can move a stream
// mid-ramp. The real server's streams are in output_ducker_pulse_test.cpp.
#include "klovi/voice/capture/output_ducker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "klovi/platform/mem_audio_system.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/output_duck_snapshot_file.h"

namespace klovi::voice {
namespace {

using platform::MemAudioSystem;
using Kind = OutputDucker::Recovery::Kind;
namespace File = OutputDuckSnapshotFile;
// All record ages are measured against this fixed wall clock. A record written at `kNow - 86400`
// is one day old, and one written at `kNow + 60` lies in the future.
constexpr double kNow = 1800000000;

// Sets only the output and the application. The level stays at the default, which the tests read
// back as 1.0 once a stream is restored.
platform::AudioPlayback playing(const char* application) {
  platform::AudioPlayback playback;
  playback.output = "speakers";
  playback.application = application;
  return playback;
}
// The start time given for pid 1000, the pid the duckers under test take as their own. It ends up
// as `ownerStartedAt` in the records they write.
constexpr double kStarted = 1799990000;

class OutputDuckerTest : public ::testing::Test {
 protected:
  // The two streams start at different levels, 1.0 and 0.6. A fraction of 0.25 must then give 0.25
  // and 0.15, which tells scaling each stream by its own level apart from setting one common
  // level.
  OutputDuckerTest() {
    loud_ = audio_.play(playing("music"));
    quiet_ = audio_.play(playing("video"));
    audio_.setPlaybackLevel(quiet_, 0.6f);
  }

  // The callbacks capture `this`, so a ducker built from these must be gone before the fixture is;
  // the tests keep theirs as locals. `monotonic` stays unset here, so the recorded sleeps are
  // whole ramp intervals with nothing taken off for the cost of the writes.
  OutputDucker::Deps deps() {
    OutputDucker::Deps d;
    d.volume = &audio_;
    d.fs = fs_;
    d.isEnabled = [this] { return enabled_; };
    d.stateDir = state_.path();
    // Returns at once and only records the length. `onSleep_` gets the count of sleeps so far,
    // starting at 1, and runs with `mu_` held: a hook that called `logged()` would lock the same
    // non-recursive mutex again and hang.
    d.sleep = [this](double seconds) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(seconds);
      if (onSleep_) onSleep_(sleeps_.size());
    };
    d.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
    d.now = [] { return kNow; };
    d.pid = [] { return 1000; };
    // Three answers cover the cases a sweep has to tell apart: this process, one other live
    // process chosen by the test, and no start time for the rest. With `livePid_` at -1, no other
    // process counts as running.
    d.processStartedAt = [this](std::int32_t pid) -> std::optional<double> {
      if (pid == 1000) return kStarted;
      if (pid == livePid_) return liveStarted_;
      return std::nullopt;
    };
    return d;
  }

  // Records, remembered levels and sweep results are looked up by this string, not by the numeric
  // index that the playback calls take.
  std::string uid(std::uint32_t index) { return MemAudioSystem::volumeUID(index); }
  // Gives -1 when the server has no level for the stream. No real level can equal it, so a
  // comparison fails with a readable value instead of dereferencing an empty optional.
  float level(std::uint32_t index) { return audio_.playbackLevel(index).value_or(-1); }
  // Lists whatever is in the folder, not just records, so an empty result also shows that no
  // temporary file was left behind. The iteration order is unspecified, so the tests compare it
  // only with nothing or with a single name.
  std::vector<std::string> snapshots() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state_.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }
  bool logged(std::string_view part) {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // `quiesce()` comes before any check because levels, log lines and `sleeps_` may be read only
  // once the request has run its course. The tests read `sleeps_` without the lock on the strength
  // of this.
  void run(OutputDucker& ducker, void (OutputDucker::*request)()) {
    (ducker.*request)();
    ducker.quiesce();
  }

  MemAudioSystem audio_;
  // Records go through the real file system into a temporary folder. A test that needs a folder
  // with unusual permissions swaps in another file system through its `Deps`.
  platform::FileSystem* fs_ = &platform::FileSystem::posix();
  testing::TempDir state_;
  bool enabled_ = true;
  std::int32_t livePid_ = -1;
  double liveStarted_ = 0;
  std::mutex mu_;
  std::vector<double> sleeps_;
  std::vector<std::string> lines_;
  std::function<void(std::size_t)> onSleep_;
  std::uint32_t loud_ = 0;
  std::uint32_t quiet_ = 0;
};

TEST_F(OutputDuckerTest, DucksEveryStreamToItsFractionAndRestoresIt) {
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  EXPECT_FLOAT_EQ(level(loud_), 0.25f);
  EXPECT_FLOAT_EQ(level(quiet_), 0.15f);
  EXPECT_TRUE(ducker.isDucked());
  // Each ramp: 8 writes, 7 pauses of 0.2 / 7 s on the duck.
  EXPECT_EQ(sleeps_.size(), 7u);
  // A duck writes first and sleeps between writes, so eight steps leave seven gaps and the 0.2 s
  // is divided by 7, not by 8.
  EXPECT_DOUBLE_EQ(sleeps_.front(), 0.2 / 7);
  // Each stream's record holds its saved and its ducked level.
  const auto record = File::read(*fs_, state_.path(), uid(quiet_));
  ASSERT_TRUE(record);
  EXPECT_FLOAT_EQ(record->level, 0.6f);
  EXPECT_FLOAT_EQ(record->ducked.value_or(-1), 0.15f);
  EXPECT_EQ(record->ownerStartedAt, kStarted);
  // The server remembers the saved level, not the ducked one.
  EXPECT_EQ(audio_.rememberedLevel(uid(loud_)), 1.0f);
  // Both remembered levels differ from what is playing at this moment, 0.25 and 0.15, so the check
  // would catch ramp writes being stored as the stream's own level.
  EXPECT_EQ(audio_.rememberedLevel(uid(quiet_)), 0.6f);
  EXPECT_TRUE(logged("ducking output 60% → 15% over 200ms"));

  run(ducker, &OutputDucker::restore);
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
  EXPECT_FLOAT_EQ(level(quiet_), 0.6f);
  EXPECT_FALSE(ducker.isDucked());
  // A record that outlived a completed restore would be taken for a leftover by the next sweep.
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(sleeps_.size(), 15u) << "the restore sleeps before each of its 8 steps";
}

// The sound server takes its time over each step's writes (tens of
// milliseconds with many streams); with a monotonic clock the sleeps give
// that time back, so each ramp still ends on its 0.2 s schedule.
TEST_F(OutputDuckerTest, RampsKeepToTheirScheduleWhateverTheirStepsCost) {
  struct Case {
    double stepCost;
    std::size_t duckSleeps;
    double duckSleep;  // each of them
  };
  const double interval = 0.2 / 7;
  // The interval is about 0.0286 s. Free steps sleep all of it, and steps costing 0.01 s sleep the
  // remaining 0.0186 s. Steps costing 0.05 s already overrun it, so no sleep is asked for at all,
  // not even one of zero length.
  for (const Case& c : {Case{0, 7, interval}, Case{0.01, 7, interval - 0.01}, Case{0.05, 0, 0}}) {
    SCOPED_TRACE(c.stepCost);
    audio_.setPlaybackLevel(loud_, 1.0f);
    audio_.setPlaybackLevel(quiet_, 0.6f);
    sleeps_.clear();
    // A reading after the first comes after a step's writes: they took
    // `stepCost`. A sleep moves the clock by what it slept.
    double clock = 0;
    // The first reading marks the start of a ramp, before any write, so it must cost nothing.
    // Without this flag the schedule would begin one step late.
    bool started = false;
    OutputDucker::Deps d = deps();
    d.monotonic = [&] {
      std::lock_guard lock(mu_);
      if (started) clock += c.stepCost;
      started = true;
      return clock;
    };
    d.sleep = [&](double seconds) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(seconds);
      clock += seconds;
    };
    // `clock` and `started` are captured by reference and declared earlier, so they outlive this
    // ducker.
    OutputDucker ducker(std::move(d), OutputDucker::Config::standard());
    run(ducker, &OutputDucker::duck);
    EXPECT_FLOAT_EQ(level(loud_), 0.25f);
    ASSERT_EQ(sleeps_.size(), c.duckSleeps);
    for (double slept : sleeps_) EXPECT_NEAR(slept, c.duckSleep, 1e-9);
    if (c.stepCost < interval) {
      EXPECT_NEAR(clock, 0.2, 1e-9) << "the duck ends on time";
    }

    const double restoreStart = clock;
    // Cleared so that the first reading of the restore is again free; otherwise the step cost
    // would be charged before its ramp has begun.
    started = false;
    run(ducker, &OutputDucker::restore);
    EXPECT_FLOAT_EQ(level(loud_), 1.0f);
    EXPECT_FLOAT_EQ(level(quiet_), 0.6f);
    // The restore has eight sleeps, so its interval is 0.2 / 8 = 0.025 s, shorter than the duck's.
    // Only a step cost below that can be fully absorbed, which holds for 0 and 0.01 but not for
    // 0.05.
    if (c.stepCost < 0.2 / 8) {
      EXPECT_NEAR(clock - restoreStart, 0.2, 1e-9)
          << "the restore, which sleeps before each step, ends at its last step's time";
    }
  }
}

TEST_F(OutputDuckerTest, SecondDuckAndSecondRestoreDoNothing) {
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  run(ducker, &OutputDucker::duck);
  EXPECT_FLOAT_EQ(level(loud_), 0.25f) << "not 0.0625";
  run(ducker, &OutputDucker::restore);
  // A level that is neither the saved 1.0 nor the ducked 0.25. If the second restore still held
  // anything from the finished session, it would overwrite this.
  audio_.setPlaybackLevel(loud_, 0.4f);
  run(ducker, &OutputDucker::restore);
  EXPECT_FLOAT_EQ(level(loud_), 0.4f);
}

// Two ways for a duck to change nothing: a quarter of 0 is still 0, and a fraction of 1 makes the
// target equal to the current level. Neither may open a session, because a session leaves records
// behind that something must later clear up.
TEST_F(OutputDuckerTest, SilentStreamsAndAFractionOfOneGiveNoSessionNoRecordNoLine) {
  audio_.setPlaybackLevel(loud_, 0);
  audio_.setPlaybackLevel(quiet_, 0);
  {
    OutputDucker ducker(deps(), OutputDucker::Config::standard());
    run(ducker, &OutputDucker::duck);
    EXPECT_FALSE(ducker.isDucked());
  }
  audio_.setPlaybackLevel(loud_, 0.8f);
  OutputDucker whole(deps(), OutputDucker::Config::make(1, 0.2, 8, 0.01f));
  run(whole, &OutputDucker::duck);
  EXPECT_FALSE(whole.isDucked());
  EXPECT_TRUE(snapshots().empty());
  // The message is built only when the check fails, and then `lines_` has an entry, so `front()`
  // is valid.
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(OutputDuckerTest, StreamMovedDuringTheRampKeepsItsPartialLevelAndIsLeftAtRestore) {
  // After the third write, the user turns the quiet stream up.
  onSleep_ = [this](std::size_t n) {
    // The hook runs inside the third sleep, between the third and fourth writes. The next step
    // therefore finds 0.9 where it had left a much lower level, and stops ramping that stream.
    if (n == 3) audio_.setPlaybackLevel(quiet_, 0.9f);
  };
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  EXPECT_FLOAT_EQ(level(loud_), 0.25f) << "the other stream ramps on";
  EXPECT_FLOAT_EQ(level(quiet_), 0.9f);
  EXPECT_TRUE(logged("the output moved to 90% during the ramp — stopping it"));
  onSleep_ = nullptr;
  run(ducker, &OutputDucker::restore);
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
  EXPECT_FLOAT_EQ(level(quiet_), 0.9f);
  // The expected text ends before the second percentage, because that number is the partial level
  // the interrupted ramp had reached, not the 15% target.
  EXPECT_TRUE(
      logged("leaving the output where it is — it moved during the capture (90%, we had set"));
  EXPECT_TRUE(snapshots().empty());
}

TEST_F(OutputDuckerTest, RefusedWriteWhileRestoringKeepsTheRecordForTheNextSweep) {
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  // Refused only after the duck has landed, so the streams really sit at their ducked levels when
  // the restore fails. The session still ends; what remains to be done lives on in the records
  // alone.
  audio_.refuseVolumeWrites(true);
  run(ducker, &OutputDucker::restore);
  EXPECT_FALSE(ducker.isDucked());
  EXPECT_TRUE(logged("while restoring — keeping the snapshot for a later attempt"));
  const auto kept = File::read(*fs_, state_.path(), uid(loud_));
  ASSERT_TRUE(kept);
  EXPECT_FLOAT_EQ(kept->ducked.value_or(-1), 0.25f) << "kept with its ducked level";

  // The next ducker of this process (a later launch) puts it back.
  audio_.refuseVolumeWrites(false);
  OutputDucker later(deps(), OutputDucker::Config::standard());
  const auto sweep = later.recoverStaleSnapshots();
  // The first ducker still exists and has the same pid and start time, yet its record is restored
  // and not reported as owned by another process. The fields are the kind, the owner's pid (0 when
  // there is none to name) and the level put back.
  EXPECT_EQ(sweep.lookup(uid(loud_)), (OutputDucker::Recovery{Kind::restored, 0, 1.0f}));
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
  EXPECT_FLOAT_EQ(level(quiet_), 0.6f);
  EXPECT_TRUE(snapshots().empty());
}

TEST_F(OutputDuckerTest, RestoreImmediatelyPutsLevelsBackAndRetiresTheDucker) {
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  audio_.setPlaybackLevel(quiet_, 0.5f);  // the user's, kept
  // No `quiesce()` follows. On the way out nobody may be left to wait, so the levels, log lines
  // and records must be settled when the call returns.
  ducker.restoreImmediately();
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
  EXPECT_FLOAT_EQ(level(quiet_), 0.5f);
  EXPECT_TRUE(logged("restored output to 100% on the way out"));
  EXPECT_TRUE(logged("leaving the output where it is on the way out — it moved"));
  EXPECT_TRUE(snapshots().empty());
  run(ducker, &OutputDucker::duck);
  EXPECT_FALSE(ducker.isDucked()) << "later requests are dropped";
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
}

TEST_F(OutputDuckerTest, EndedStreamsRecordIsRetiredNotRetained) {
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  // The stream ends while ducked, so there is no level left to put back. Keeping its record would
  // only make later sweeps look for a stream that is gone.
  audio_.stopPlayback(loud_);
  run(ducker, &OutputDucker::restore);
  EXPECT_FLOAT_EQ(level(quiet_), 0.6f);
  EXPECT_FALSE(ducker.isDucked());
  EXPECT_TRUE(snapshots().empty());
}

// A missing folder turns off records and recovery but not ducking. Compare a folder that is
// configured but cannot be listed, where the duck is refused.
TEST_F(OutputDuckerTest, WithoutAStateFolderDucksWithoutRecords) {
  OutputDucker::Deps d = deps();
  d.stateDir.reset();
  OutputDucker ducker(d, OutputDucker::Config::standard());
  EXPECT_TRUE(ducker.recoverStaleSnapshots().isEmpty());
  run(ducker, &OutputDucker::duck);
  EXPECT_FLOAT_EQ(level(loud_), 0.25f);
  EXPECT_TRUE(snapshots().empty());
  run(ducker, &OutputDucker::restore);
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
}

TEST_F(OutputDuckerTest, UnknownOwnStartTimeRefusesToDuck) {
  OutputDucker::Deps d = deps();
  // Pid and start time together identify a record's writer, since a pid alone can be reused. A
  // record without the start time could not be matched to this process later, so the duck is
  // refused before any level changes.
  d.processStartedAt = [](std::int32_t) { return std::nullopt; };
  OutputDucker ducker(d, OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  EXPECT_FALSE(ducker.isDucked());
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
  EXPECT_TRUE(logged("could not read this process's own start time"));
}

TEST_F(OutputDuckerTest, UnlistableStateFolderRefusesToDuck) {
  platform::MemFileSystem mem;
  ASSERT_TRUE(mem.createDirectories("/state", 0700));
  // Mode 0300 lets the owner create and enter but not list, so the listing alone is what fails.
  // The in-memory file system is used because a real one would let root list the folder anyway.
  ASSERT_TRUE(mem.setMode("/state", 0300));
  OutputDucker::Deps d = deps();
  d.fs = &mem;
  d.stateDir = "/state";
  OutputDucker ducker(d, OutputDucker::Config::standard());
  run(ducker, &OutputDucker::duck);
  EXPECT_FALSE(ducker.isDucked());
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
  EXPECT_TRUE(logged("the state directory could not be listed — not ducking"));
}

TEST_F(OutputDuckerTest, SweepSortsLeftoversByOwnerAgeAndState) {
  platform::FileSystem& fs = *fs_;
  const std::string dir = state_.path();
  livePid_ = 2000;
  // The record below says 1799000000 and the process reports a start 0.4 s later. Both fall in the
  // same whole second, so the record counts as written by the live process.
  liveStarted_ = 1799000000.4;
  const std::uint32_t moved = audio_.play(playing("other"));
  audio_.setPlaybackLevel(moved, 0.7f);
  const std::string unknown = "mem:999";  // a stream that ended long ago
  // The fields are the owner's pid, its start time, the stream, the saved level, the ducked level
  // and the time of writing. This owner is still running, so its level and record must stay
  // untouched.
  ASSERT_TRUE(File::write(fs, {2000, 1799000000, uid(loud_), 1.0f, 0.25f, kNow}, dir));
  // The owner is gone and no ducked level was recorded. There is nothing to compare the current
  // 0.6 with, so the saved 0.9 is written back.
  ASSERT_TRUE(File::write(fs, {3000, 1700000000, uid(quiet_), 0.9f, std::nullopt, kNow}, dir));
  // The ducked level was 0.25 but the stream now plays at 0.7, far outside the 0.01 tolerance.
  // Someone moved it since, so it is left alone and the record goes.
  ASSERT_TRUE(File::write(fs, {3000, 1700000000, uid(moved), 1.0f, 0.25f, kNow}, dir));
  ASSERT_TRUE(File::write(fs, {3000, std::nullopt, unknown, 1.0f, 0.25f, kNow}, dir));
  std::ofstream(dir + "/output-volume-snapshot-abcdefabcdefabcd") << "not a record";

  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  const auto sweep = ducker.recoverStaleSnapshots();
  EXPECT_EQ(sweep.lookup(uid(loud_)), (OutputDucker::Recovery{Kind::ownedByAnotherProcess, 2000}));
  EXPECT_EQ(sweep.lookup(uid(quiet_)), (OutputDucker::Recovery{Kind::restored, 0, 0.9f}));
  EXPECT_EQ(sweep.lookup(uid(moved)), (OutputDucker::Recovery{Kind::leftUserMoved}));
  EXPECT_EQ(sweep.lookup(unknown), (OutputDucker::Recovery{Kind::dropped}));
  // No stream can be read from a damaged file, so its result is filed under the file name instead.
  EXPECT_EQ(sweep.lookup("output-volume-snapshot-abcdefabcdefabcd"),
            (OutputDucker::Recovery{Kind::dropped}));
  EXPECT_FLOAT_EQ(level(quiet_), 0.9f);
  EXPECT_FLOAT_EQ(level(moved), 0.7f);
  EXPECT_EQ(snapshots(), std::vector<std::string>{File::name(uid(loud_))})
      << "only the live instance's record stays";

  // Its stream is not ducked over; the others are.
  run(ducker, &OutputDucker::duck);
  EXPECT_FLOAT_EQ(level(loud_), 1.0f);
  // The sweep has just put this stream back to 0.9, and 0.9 × 0.25 = 0.225. Ducking from the
  // earlier 0.6 would have given 0.15.
  EXPECT_FLOAT_EQ(level(quiet_), 0.225f);
  EXPECT_TRUE(logged("another Klovi (pid 2000) is holding this output's volume"));
}

TEST_F(OutputDuckerTest, RefusedLeftoverIsKeptNinetyDaysThenDropped) {
  const std::string dir = state_.path();
  audio_.refuseVolumeWrites(true);
  ASSERT_TRUE(
      File::write(*fs_, {3000, 1700000000, uid(loud_), 1.0f, std::nullopt, kNow - 86400}, dir));
  // 90 days are 90 × 86400 = 7776000 s, so this record is one second too old. The one above, a day
  // old, meets the same refused write and is kept.
  ASSERT_TRUE(
      File::write(*fs_, {3000, 1700000000, uid(quiet_), 1.0f, std::nullopt, kNow - 7776001}, dir));
  // A record dated ahead of the clock has no meaningful age and could otherwise be kept far longer
  // than 90 days, so it is dropped at once.
  const std::uint32_t future = audio_.play(playing("other"));
  ASSERT_TRUE(
      File::write(*fs_, {3000, 1700000000, uid(future), 1.0f, std::nullopt, kNow + 60}, dir));
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  const auto sweep = ducker.recoverStaleSnapshots();
  EXPECT_EQ(sweep.lookup(uid(loud_))->kind, Kind::retained);
  EXPECT_EQ(sweep.lookup(uid(quiet_))->kind, Kind::dropped);
  EXPECT_EQ(sweep.lookup(uid(future))->kind, Kind::dropped);
  EXPECT_EQ(snapshots(), std::vector<std::string>{File::name(uid(loud_))});
  // A stream still owed a restore is not ducked again.
  audio_.refuseVolumeWrites(false);
  audio_.setPlaybackLevel(loud_, 1.0f);
  ASSERT_TRUE(File::write(*fs_, {3000, 1700000000, uid(loud_), 1.0f, std::nullopt, kNow}, dir));
  audio_.refuseVolumeWrites(true);
  run(ducker, &OutputDucker::duck);
  EXPECT_TRUE(logged("this output's volume is still owed a restore — not ducking it again"));
}

// Values that are not finite fall back to the defaults, while finite ones out of range move to the
// nearest bound: fraction 0 to 1, duration 0 to 5 s, steps 1 to 64, tolerance 0 to 0.5. The
// expected side is built directly, without `make`, so it is not sanitized itself.
TEST(OutputDuckerConfigTest, SanitizesEveryField) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    OutputDucker::Config in;
    OutputDucker::Config out;
  };
  const Case cases[] = {
      {OutputDucker::Config::make(nan, inf, 0, nan), {0.25f, 0.2, 1, 0.01f}},
      {OutputDucker::Config::make(2, 9, 100, 0.9f), {1, 5, 64, 0.5f}},
      {OutputDucker::Config::make(-1, -1, -5, -1), {0, 0, 1, 0}},
      {OutputDucker::Config::make(0.5f, 1, 4, 0.02f), {0.5f, 1, 4, 0.02f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.in.duckFraction, c.out.duckFraction);
    EXPECT_EQ(c.in.rampDuration, c.out.rampDuration);
    EXPECT_EQ(c.in.rampSteps, c.out.rampSteps);
    EXPECT_EQ(c.in.tolerance, c.out.tolerance);
  }
}

// The arguments are the saved level, the level the duck applied, the level found now and the
// tolerance. An unknown current level still restores; 0.205 is within 0.01 of the applied 0.2 and
// counts as unmoved, while 0.42 does not.
TEST(OutputDuckRestoreVerdictTest, DecidesFromWhatWasAppliedAndWhatIsThere) {
  using V = OutputDuckRestoreVerdict;
  EXPECT_EQ(V::decide(0.8f, std::nullopt, 0.2f, 0.01f).reason, V::Reason::nothingApplied);
  EXPECT_EQ(V::decide(0.8f, 0.2f, std::nullopt, 0.01f),
            (V{V::Kind::restore, 0.8f, V::Reason::none, 0, 0}));
  EXPECT_EQ(V::decide(0.8f, 0.2f, 0.205f, 0.01f).kind, V::Kind::restore);
  const V moved = V::decide(0.8f, 0.2f, 0.42f, 0.01f);
  EXPECT_EQ(moved.kind, V::Kind::leave);
  EXPECT_EQ(moved.reasonWording(), "it moved during the capture (42%, we had set 20%)");
  EXPECT_EQ(V::decide(0.8f, std::nullopt, 0.2f, 0.01f).reasonWording(), "nothing was changed");
  EXPECT_EQ(percentOf(0.187f), "19%");
  // 12.5% rounds up to 13%. 0.125 is exact in binary, so this really tests the halfway case.
  EXPECT_EQ(percentOf(0.125f), "13%");
}

TEST(OutputDuckerAttributionTest, LiveWriterIsTheSameWholeSecond) {
  const auto at = [](std::optional<double> t) { return [t](std::int32_t) { return t; }; };
  OutputDuckSnapshot s{7, 1700000000.2, "d", 1, std::nullopt, 1};
  EXPECT_TRUE(OutputDucker::isAttributedToLiveWriter(s, at(1700000000.9)));
  EXPECT_FALSE(OutputDucker::isAttributedToLiveWriter(s, at(1700000001.0)));
  EXPECT_FALSE(OutputDucker::isAttributedToLiveWriter(s, at(std::nullopt)));
  s.ownerStartedAt.reset();
  EXPECT_FALSE(OutputDucker::isAttributedToLiveWriter(s, at(1700000000.9)));
}

}  // namespace
}  // namespace klovi::voice
