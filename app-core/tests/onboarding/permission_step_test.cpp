// The permission step: capture logs as the recorder writes them judged
// from a table, the verdict and its acknowledgements in real user defaults,
// a scripted runner and notification reader for the step's paths, and the
// road: the real klovi-recorder on a sound server of the test's own,
// hearing the test sound on the system side.
#include "klovi/app/onboarding/permission_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/onboarding/recorder_permission_probe.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Kind = StepOutcome::Kind;

// Fixture tests set the manual clock to this second, so ages such as kNow - 120 are exact and the
// stored check time can be compared for equality.
constexpr std::int64_t kNow = 1'800'000'000;

// A log with nothing to complain about: the tap exists, 7 mic buffers were appended and the system
// peak of 0.25 is above zero. A check on it is stored as status 1.
const char* const kGoodLog =
    "[t] ready, pid=42\n[t] tap created id=1 sr=48000 ch=2\n"
    "[t] stats: ioproc=10 sysAppended=9 sysFail=0 micAppended=7 micFail=0 sysMaxAbs=0.25 "
    "micMaxAbs=0.1\n";
// The microphone side is as good as in kGoodLog, but the system peak is 0. That is a warning and
// not a block: the check is stored as status 2 and needs work until the user acknowledges it.
const char* const kSilentLog =
    "[t] ready, pid=42\n[t] tap created id=1\n"
    "[t] stats: ioproc=10 sysAppended=9 micAppended=7 sysMaxAbs=0\n";

// analyze works on the log text alone, so no runner, clock or stored flag is involved. It does not
// look at the system peak, which has its own test below.
TEST(PermissionStepLogTest, VerdictsOfCaptureLogs) {
  struct Case {
    std::string log;
    Kind kind;
    std::string guidance;  // checked when not empty
  };
  // A zero count, a missing statistics line and a count that is not a number all lead to this one
  // sentence, so three rows share it.
  const std::string noInput = "Microphone permission looks granted, but the mic track";
  // Rows differ from a good log by one fact each. With micAppended=5 but no "tap created" line the
  // system audio guidance is given, although the microphone is fine. In the last row the blank
  // line is dropped and "three" counts without a final newline.
  const Case cases[] = {
      {kGoodLog, Kind::satisfied, ""},
      // The first test wins.
      {"mic not authorized\nready, pid=1\ntap created\n", Kind::blocked, "Microphone access is"},
      // Mic ticks stand in for the statistics.
      {"ready, pid=1\nmic tick: appended=3 maxSampleAbs=0.1\ntap created\n", Kind::satisfied, ""},
      // Only the first statistics line counts.
      {"ready, pid=1\ntap created\nstats: micAppended=0\nstats: micAppended=9\n", Kind::blocked,
       noInput},
      {"ready, pid=1\ntap created\n", Kind::blocked, noInput},
      {"ready, pid=1\ntap created\nstats: micAppended=x\n", Kind::blocked, noInput},
      {"ready, pid=1\nstats: micAppended=5\n", Kind::blocked,
       PermissionStep::systemAudioGuidance()},
      {"one\n\ntwo\nthree", Kind::blocked,
       "The recorder exited before it was ready. Last log lines:\none\ntwo\nthree"},
  };
  for (const Case& c : cases) {
    const StepOutcome outcome = PermissionStep::analyze(c.log);
    EXPECT_EQ(outcome.kind, c.kind) << c.log;
    if (!c.guidance.empty()) {
      EXPECT_TRUE(outcome.guidance.starts_with(c.guidance)) << c.log << "\n" << outcome.guidance;
    }
  }
  std::string many;
  for (int i = 1; i <= 12; ++i) many += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(PermissionStep::analyze(many).guidance,
            "The recorder exited before it was ready. Last log lines:\nline 3\nline 4\nline 5\n"
            "line 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12");
}

// Confirmation needs a peak above zero. The peak comes from the statistics line when that has a
// usable value, and from the "sys tick:" lines otherwise.
TEST(PermissionStepLogTest, SystemAudioIsConfirmedBySignal) {
  struct Case {
    std::string log;
    bool confirmed;
  };
  const Case cases[] = {
      {kGoodLog, true},
      // The statistics win over the ticks.
      {"stats: sysMaxAbs=0.0\nsys tick: bufs=1 maxSampleAbs=0.5\n", false},
      // A key with nothing after it reads as absent: the ticks decide.
      {"stats: sysMaxAbs= micMaxAbs=1\nsys tick: bufs=1 maxSampleAbs=0.5\n", true},
      {"sys tick: maxSampleAbs=0\nsys tick: maxSampleAbs=junk\n", false},
      {"sys tick: bufs=1\nsys tick: maxSampleAbs=0.01\n", true},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PermissionStep::systemAudioConfirmed(c.log), c.confirmed) << c.log;
  }
  // The key is found between its neighbours and its value must be a whole integer: 1.5 is no count
  // at all, it is not cut down to 1.
  EXPECT_EQ(PermissionStep::statsCount("stats: a=1 micAppended=12 b=2", "micAppended"), 12);
  EXPECT_EQ(PermissionStep::statsCount("x\nstats: micAppended=1.5", "micAppended"), std::nullopt);
  EXPECT_EQ(PermissionStep::statsMax("stats: sysMaxAbs=0.5", "sysMaxAbs"), 0.5);
  // A key counts only on a statistics line, so the same text elsewhere in the log yields nothing.
  EXPECT_EQ(PermissionStep::statsMax("no stats here sysMaxAbs=1", "sysMaxAbs"), std::nullopt);
  // The prefix keeps the two sides apart: the mic tick's 2 is left out and the system values keep
  // the order of the log.
  EXPECT_EQ(PermissionStep::tickValues("sys tick: maxSampleAbs=1\nmic tick: maxSampleAbs=2\n"
                                       "sys tick: maxSampleAbs=3",
                                       "sys tick:"),
            (std::vector<double>{1, 3}));
}

// The home view has only two stored numbers, status and time. Statuses 1, 2 and 3 map to
// confirmed, unconfirmed and failed; a pair that makes no sense falls back to the default state.
TEST(PermissionStepLogTest, HomeStateFromTheStoredValues) {
  using Home = PermissionStep::HomePermissionState;
  using H = Home::Kind;
  EXPECT_EQ(PermissionStep::homeState(1, 1'700'000'000), (Home{H::confirmed, 1'700'000'000}));
  EXPECT_EQ(PermissionStep::homeState(2, 5), (Home{H::systemAudioUnconfirmed, 5}));
  EXPECT_EQ(PermissionStep::homeState(3, 5), (Home{H::failed, 5}));
  // A key that was never stored reads as 0 through intValue, so time 0 has to mean the same as no
  // time, whatever the status says.
  EXPECT_EQ(PermissionStep::homeState(2, 0), Home{});
  EXPECT_EQ(PermissionStep::homeState(1, std::nullopt), Home{});
  // A status outside 1 to 3 is not rounded to a known one, even with a plausible time beside it.
  EXPECT_EQ(PermissionStep::homeState(4, 1'700'000'000), Home{});
}

// Takes the recorder's place: work() gets either the path of a log that the test has written or
// the error to translate.
class ScriptedRunner : public PermissionProbeRunning {
 public:
  std::expected<std::string, PermissionProbeError> runProbe(std::stop_token) override {
    ++runs;
    return answer;
  }
  // Starts as a success holding an empty path, so a test sets it before it calls work().
  std::expected<std::string, PermissionProbeError> answer;
  int runs = 0;
};

// Keeps the stored answer (known, writtenAt) apart from the one a new request gives (fresh).
// refresh does not copy fresh into known, so a step that reports fresh must have kept it itself.
class ScriptedNotifications : public NotificationStatusReading {
 public:
  NotifAuthStatus lastKnownStatus() override { return known; }
  std::optional<std::chrono::system_clock::time_point> lastWrittenAt() override {
    return writtenAt;
  }
  NotifAuthStatus refresh(std::stop_token) override {
    // Counted so a test can tell a reused answer from a new request even when both have the same
    // value.
    ++refreshes;
    return fresh;
  }
  NotifAuthStatus known = NotifAuthStatus::unknown;
  // Empty by default: with no time of writing there is no stored answer to reuse, and verify takes
  // fresh.
  std::optional<std::chrono::system_clock::time_point> writtenAt;
  NotifAuthStatus fresh = NotifAuthStatus::authorized;
  int refreshes = 0;
};

// Each test gets its own instance, and so its own folder, defaults file and clock; no flag carries
// over from one test to the next.
class PermissionStepTest : public ::testing::Test {
 protected:
  PermissionStepTest() { clock_.setNow(platform::fromUnixSeconds(kNow)); }

  // A capture folder as the runner leaves it, holding `log`.
  std::string capture(const std::string& log) {
    // The path is the same on each call and a finished check deletes the folder, so call this
    // again before each work() that needs a log.
    const std::string folder = dir_.path() + "/klovi-permtest-A";
    fs::create_directories(folder);
    klovi::testing::writeFile(folder + "/capture.log", log);
    // A second file beside the log, so removing the log alone would leave the folder behind and
    // fail the test that looks for it.
    klovi::testing::writeFile(folder + "/test.m4a", "audio");
    return folder + "/capture.log";
  }
  // The step goes on using runner_ and the notification reader it is given, so a test may change
  // their answers between checks and must keep both alive. Without a reader, only microphone and
  // system audio count.
  PermissionStep step(NotificationStatusReading* notifications = nullptr) {
    return PermissionStep(runner_, &flags_, notifications, platform::FileSystem::posix(), clock_);
  }
  // Reads the stored status: 0 when no check was stored, 1 confirmed, 2 system audio unconfirmed,
  // 3 failed.
  std::int64_t code() { return flags_.intValue(PermissionStep::kLastStatusKey); }

  // Members are built in this order and later ones use earlier ones: defaults_ needs the folder's
  // path and flags_ needs defaults_.
  klovi::testing::TempDir dir_;
  platform::ManualClock clock_;
  ScriptedRunner runner_;
  UserDefaults defaults_{platform::FileSystem::posix(), UserDefaults::defaultPath(dir_.path())};
  UserDefaultsFlagStorage flags_{defaults_};
};

TEST_F(PermissionStepTest, NothingIsSatisfiedBeforeACheckInThisProcess) {
  // A confirmed status left by an earlier run. The probe below still asks for work, since
  // permissions may have changed since then.
  ASSERT_TRUE(flags_.set(PermissionStep::kLastStatusKey, std::int64_t{1}));
  PermissionStep permissions = step();
  EXPECT_EQ(permissions.probe(), StepOutcome::needsWork());
  // A verify without a capture is a failed check.
  EXPECT_EQ(permissions.verify(),
            StepOutcome::blocked(
                "The permission check didn't produce a capture log. Run the check again."));
  // The failed verify replaces the stored 1 with 3 and records the time, so the home view no
  // longer shows the old confirmation.
  EXPECT_EQ(code(), 3);
  EXPECT_EQ(flags_.intValue(PermissionStep::kLastAtKey), kNow);
  EXPECT_EQ(permissions.probe().kind, Kind::blocked);
}

TEST_F(PermissionStepTest, ARunnerFailureIsTheUsersSentenceAndChangesNothing) {
  // An error that is no statement about permissions. work() turns it into a sentence for the user
  // and stores no status, so a check that could not start is not counted as a failed one.
  runner_.answer =
      std::unexpected(PermissionProbeError{PermissionProbeError::Kind::quickNoteInProgress, ""});
  PermissionStep permissions = step();
  auto worked = permissions.work();
  ASSERT_FALSE(worked);
  EXPECT_EQ(worked.error(),
            StepError::failed("A quick note is recording. Finish it, then re-check permissions."));
  EXPECT_FALSE(permissions.didRunCheck());
  EXPECT_EQ(code(), 0);
}

TEST_F(PermissionStepTest, AConfirmedCheckIsStoredAndItsFolderRemoved) {
  runner_.answer = capture(kGoodLog);
  ScriptedNotifications notifications;
  // A fresh answer that delivers banners is used as it is.
  notifications.known = NotifAuthStatus::authorized;
  // Exactly 120 seconds old is still fresh enough to reuse; the next test shows that 121 is not.
  notifications.writtenAt = platform::fromUnixSeconds(kNow - 120);
  PermissionStep permissions = step(&notifications);
  ASSERT_TRUE(permissions.work());
  EXPECT_EQ(permissions.verify(), StepOutcome::satisfied());
  EXPECT_EQ(notifications.refreshes, 0);
  EXPECT_TRUE(permissions.systemAudioConfirmed());
  EXPECT_EQ(code(), 1);
  // The capture is gone once verify returns, so the probe and systemAudioConfirmed must answer
  // from what the step remembers and not from the log.
  EXPECT_FALSE(fs::exists(dir_.path() + "/klovi-permtest-A"));
  EXPECT_EQ(permissions.probe(), StepOutcome::satisfied());
  permissions.cleanup();  // twice: nothing more to do
}

TEST_F(PermissionStepTest, AnOldOrWeakNotificationAnswerIsAskedAgain) {
  struct Case {
    NotifAuthStatus known;
    std::int64_t writtenAgo;
  };
  // Three reasons to ask again: one second too old, written one second in the future as after a
  // clock set back, and brand new but only provisional.
  const Case cases[] = {{NotifAuthStatus::authorized, 121},
                        {NotifAuthStatus::authorized, -1},
                        {NotifAuthStatus::provisional, 0}};
  for (const Case& c : cases) {
    runner_.answer = capture(kGoodLog);
    ScriptedNotifications notifications;
    notifications.known = c.known;
    notifications.writtenAt = platform::fromUnixSeconds(kNow - c.writtenAgo);
    // Differs from the stored answer, so needsWork can only come from the new request. The
    // microphone and system audio are fine in this log.
    notifications.fresh = NotifAuthStatus::denied;
    PermissionStep permissions = step(&notifications);
    ASSERT_TRUE(permissions.work());
    EXPECT_EQ(permissions.verify(), StepOutcome::needsWork()) << c.writtenAgo;
    EXPECT_EQ(notifications.refreshes, 1);
    EXPECT_EQ(permissions.notificationStatus(), NotifAuthStatus::denied);
  }
}

// An acknowledgement turns a standing warning into satisfied without changing the stored status. A
// later check keeps it while the warning is still there and drops it once the cause is gone.
TEST_F(PermissionStepTest, WarningsAreAcknowledgedAndSurviveOnlyWhileTheyStand) {
  ScriptedNotifications notifications;
  notifications.fresh = NotifAuthStatus::denied;
  PermissionStep permissions = step(&notifications);
  runner_.answer = capture(kSilentLog);
  ASSERT_TRUE(permissions.work());
  EXPECT_EQ(permissions.verify(), StepOutcome::needsWork());
  EXPECT_EQ(code(), 2);
  // Two warnings stand here, silent system audio and denied notifications, so one call sets both
  // flags.
  permissions.acknowledgeOutstandingWarnings();
  EXPECT_TRUE(flags_.boolValue(PermissionStep::kAckKey));
  EXPECT_TRUE(flags_.boolValue(PermissionStep::kNotifAckKey));
  EXPECT_EQ(permissions.probe(), StepOutcome::satisfied());

  // Both warnings still stand: both acknowledgements stay.
  runner_.answer = capture(kSilentLog);
  ASSERT_TRUE(permissions.work());
  EXPECT_EQ(permissions.verify(), StepOutcome::satisfied());
  // The probe below needs work again without a new check: the warnings were remembered, only the
  // acknowledgements had hidden them.
  permissions.clearAcknowledgment();
  EXPECT_EQ(permissions.probe(), StepOutcome::needsWork());

  // Notifications allowed now and system audio heard: both go.
  permissions.acknowledgeSystemAudio();
  permissions.acknowledgeNotifications();
  notifications.fresh = NotifAuthStatus::authorized;
  runner_.answer = capture(kGoodLog);
  ASSERT_TRUE(permissions.work());
  EXPECT_EQ(permissions.verify(), StepOutcome::satisfied());
  EXPECT_FALSE(flags_.boolValue(PermissionStep::kAckKey));
  EXPECT_FALSE(flags_.boolValue(PermissionStep::kNotifAckKey));

  // A refresh that no longer finds them denied clears the notification one.
  permissions.acknowledgeNotifications();
  // Dropping the flag matters for later: if notifications are denied again, the old
  // acknowledgement must not hide the new warning. The empty stop token means the refresh is never
  // asked to stop.
  EXPECT_EQ(permissions.refreshNotificationStatus({}), NotifAuthStatus::authorized);
  EXPECT_FALSE(flags_.boolValue(PermissionStep::kNotifAckKey));
}

TEST_F(PermissionStepTest, ABlockedVerdictStaysUntilTheNextCheck) {
  PermissionStep permissions = step();
  // An acknowledgement from an earlier warning. The blocked verdict below must clear it, or it
  // could hide a system audio warning in a later check.
  ASSERT_TRUE(flags_.set(PermissionStep::kAckKey, true));
  // The refusal comes after the ready line here, and first in the table above; it blocks in both
  // places.
  runner_.answer = capture("ready, pid=1\nmic not authorized\n");
  ASSERT_TRUE(permissions.work());
  const StepOutcome blocked = permissions.verify();
  EXPECT_EQ(blocked.kind, Kind::blocked);
  EXPECT_EQ(code(), 3);
  EXPECT_FALSE(flags_.boolValue(PermissionStep::kAckKey));
  // Only warnings can be acknowledged. The probe must return the very same blocked outcome,
  // guidance included.
  permissions.acknowledgeOutstandingWarnings();
  EXPECT_EQ(permissions.probe(), blocked);
  // A log outside a test folder is forgotten, never removed.
  const std::string other = dir_.path() + "/kept/capture.log";
  fs::create_directories(fs::path(other).parent_path());
  klovi::testing::writeFile(other, kGoodLog);
  runner_.answer = other;
  // A new check on the same step replaces the blocked verdict, which was remembered only until
  // now.
  ASSERT_TRUE(permissions.work());
  EXPECT_EQ(permissions.verify(), StepOutcome::satisfied());
  EXPECT_TRUE(fs::exists(other));
}

// The whole check for real: klovi-recorder records the private server's
// default input and the monitor of its default output while paplay plays
// the test sound there, the desktop's own (the freedesktop sound theme this
// system has installed). Nothing else plays on that server.
TEST(PermissionStepRoadTest, TheRealTestCaptureHearsBothSides) {
  klovi::testing::PulseDaemon daemon;
  ASSERT_TRUE(daemon.started());
  const std::string root = daemon.dir() + "/share/klovi";
  fs::create_directories(root + "/bin");
  // The environment looks for the recorder under bin in its root, so a link to the built binary is
  // enough to stand for an installation.
  fs::create_symlink(KLOVI_RECORDER_BINARY, root + "/bin/klovi-recorder");
  std::map<std::string, std::string> environment;
  for (const std::string& entry : daemon.env()) {
    // Split at the first equals sign only, so a value may contain more of them: A=b=c gives the
    // name A and the value b=c.
    const auto eq = entry.find('=');
    environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  const std::string tmp = daemon.dir() + "/tmp";
  fs::create_directories(tmp);
  // A temporary folder used by this check alone, so finding it empty at the end proves the capture
  // folder was removed.
  environment["TMPDIR"] = tmp;
  // No notification service: the permission reads unknown, which is no
  // warning.
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + daemon.dir() + "/no-bus";
  const std::string state = daemon.home() + "/.local/state/klovi";
  AppEnvironment env(root, state, daemon.home());
  RecorderPermissionProbe runner(env, environment, platform::FileSystem::posix(),
                                 platform::Clock::real(), platform::ProcessTable::system(),
                                 platform::Random::secure(), {});
  UserDefaults defaults(platform::FileSystem::posix(), UserDefaults::defaultPath(daemon.home()));
  UserDefaultsFlagStorage flags(defaults);
  // Built from the same map as the recorder's environment, so the notification reader also sees
  // the missing bus and not the one of the session running the test.
  platform::FixedEnvironment system(environment, daemon.home());
  NotificationStatusProbe notifications(env, {}, platform::FileSystem::posix(), system,
                                        platform::Clock::real());
  PermissionStep permissions(runner, &flags, &notifications, platform::FileSystem::posix(),
                             platform::Clock::real());

  auto worked = permissions.work();
  ASSERT_TRUE(worked) << worked.error().context;
  const StepOutcome outcome = permissions.verify();
  EXPECT_EQ(outcome, StepOutcome::satisfied()) << outcome.guidance;
  // Needs a system peak above zero, so a recorder that ran but heard only silence on the monitor
  // fails here.
  EXPECT_TRUE(permissions.systemAudioConfirmed());
  EXPECT_EQ(flags.intValue(PermissionStep::kLastStatusKey), 1);
  EXPECT_TRUE(fs::is_empty(tmp)) << "the test folder is removed";
  // The recorder has let go of the capture lock.
  EXPECT_FALSE(RecorderPermissionProbe::captureLockHeld(platform::FileSystem::posix(), state));
}

}  // namespace
}  // namespace klovi::app
