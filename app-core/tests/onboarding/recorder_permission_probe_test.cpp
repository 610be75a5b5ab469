// The permission step's test capture with stand-ins for klovi-recorder:
// scripts that write the pid file and log lines the real recorder writes,
// and a copy of sleep whose program path names the recorder, which ignores
// SIGTERM. The real recorder on a sound server of the test's own runs in
// the permission step's road (permission_step_test.cpp).
#include "klovi/app/onboarding/recorder_permission_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/file_util.h"
#include "klovi/testing/file_contents.h"
#include "script_root.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Kind = PermissionProbeError::Kind;

// Real waits, with the wall clock held at one instant for the meeting check.
class FixedNowClock : public platform::ClockWrapper {
 public:
  // The wrapper is built on the real clock, so time keeps running for the probe's waits while
  // now() alone is overridden.
  FixedNowClock() : ClockWrapper(platform::Clock::real()) {}
  std::chrono::system_clock::time_point now() override { return platform::fromUnixSeconds(kNow); }
  // The meeting cases subtract from this value: a start time of 1799999400 is exactly 600 seconds
  // old, whatever the machine's own clock says.
  static constexpr std::int64_t kNow = 1'800'000'000;
};

// Runs the probe against a root folder of the test's own, with shell scripts in place of the
// recorder and the player. What the scripts did is read back from files they leave under that
// root. Pids of processes that may outlive a run are collected in strays_ and killed when the test
// ends.
class RecorderPermissionProbeTest : public ::testing::Test {
 protected:
  // The folder has to exist before a run, because TMPDIR points at it and testFolders() iterates
  // it; a directory iterator throws on a missing folder.
  RecorderPermissionProbeTest() { fs::create_directories(tmp()); }
  ~RecorderPermissionProbeTest() override {
    for (pid_t pid : strays_) ::kill(pid, SIGKILL);
  }

  std::string tmp() const { return root_.path("tmp"); }
  std::string plays() const { return root_.path("plays"); }
  // Builds a new probe on each call and rewrites the player script. The sound interval is a
  // parameter because the test that counts plays needs a longer one than the 50 ms the others use.
  RecorderPermissionProbe probe(int soundIntervalMs = 50) {
    RecorderPermissionProbe::Params params;
    params.readinessTimeout = 30;
    params.pause = std::chrono::milliseconds(20);
    params.soundInterval = std::chrono::milliseconds(soundIntervalMs);
    // The player appends the path it was given as one line, so the lines of this file are the
    // sounds played, in order.
    params.player = root_.script("player", "echo \"$1\" >> '" + plays() + "'");
    return RecorderPermissionProbe(AppEnvironment(root_.root(), root_.state(), root_.home()),
                                   environment(), platform::FileSystem::posix(), clock_,
                                   platform::ProcessTable::system(), platform::Random::secure(),
                                   params);
  }
  // The data folders are the test's own, so the system's sound theme is
  // not found unless a test puts one there.
  std::map<std::string, std::string> environment() const {
    // HOME is left out, so a test's result does not hang on the home folder of whoever runs it.
    // TMPDIR sends the capture folders to where testFolders() looks.
    return {{"PATH", "/usr/bin:/bin"},
            {"TMPDIR", tmp()},
            {"XDG_DATA_HOME", root_.path("data-home")},
            {"XDG_DATA_DIRS", root_.path("data")}};
  }
  std::string themeSound(const std::string& dataFolder, const std::string& name) const {
    return dataFolder + "/sounds/freedesktop/stereo/" + name;
  }
  // A recorder stand-in: writes `pidText` to its pid file and `logLines` to
  // its log, then does `then`.
  void recorder(const std::string& pidText, const std::string& logLines,
                const std::string& then = "exit 0") {
    // The log is written before the pid file, so a reader that has the pid also finds the log
    // lines. The log text is a printf format in single quotes: \n becomes a line end, but $$ stays
    // as typed and a percent sign would be read as a directive. The pid text is in double quotes,
    // so $$ becomes the script's own pid. A `then` that starts with exec keeps that pid for the
    // program it runs.
    root_.script("klovi-recorder",
                 "[ \"$1\" = --request-notif-auth ] && exit 0\n"
                 "while [ $# -gt 0 ]; do case \"$1\" in --log) log=$2;; --pidfile) pid=$2;; "
                 "--lockfile) lock=$2;; esac; shift; done\n"
                 "echo \"$lock\" > '" +
                     root_.path("lockfile-argument") + "'\nprintf '" + logLines +
                     "' >> \"$log\"\nprintf \"" + pidText + "\" > \"$pid\"\n" + then);
  }
  void withSound() {
    fs::create_directories(fs::path(sound()).parent_path());
    klovi::testing::writeFile(sound(), "OggS");
  }
  std::string sound() const { return themeSound(root_.path("data"), "complete.oga"); }
  std::vector<std::string> testFolders() const {
    std::vector<std::string> names;
    // The iteration order is unspecified, which does not matter while the tests ask just whether
    // the list is empty.
    for (const auto& entry : fs::directory_iterator(tmp())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  int playCount() const {
    // No file means that the player did not run at all, which is a count of 0 and not an error.
    if (!fs::exists(plays())) return 0;
    const std::string text = klovi::testing::readFile(plays());
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  // Finds the pid file beside the log in the capture folder and hands the pid to the destructor
  // for killing. A test whose recorder may still be running should call this before it ends.
  pid_t pidIn(const std::string& logPath) {
    const std::string text =
        klovi::testing::readFile(fs::path(logPath).parent_path() / "capture.pid");
    // stol skips leading blanks and stops at the first character that is not a digit, so "
    // 1234\n" gives 1234.
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    strays_.push_back(pid);
    return pid;
  }

  testing::ScriptRoot root_;
  FixedNowClock clock_;
  std::vector<pid_t> strays_;
};

// No recorder script is written here, so the bin folder has no klovi-recorder. The empty temp
// folder at the end shows that the check comes before the capture folder is made.
TEST_F(RecorderPermissionProbeTest, AMissingRecorderIsRefusedBeforeAnythingIsMade) {
  auto result = probe().runProbe({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::recorderMissing);
  EXPECT_EQ(result.error().userText(), "The recorder app is missing at " + root_.bin() +
                                           "/klovi-recorder. This install may be damaged.");
  EXPECT_TRUE(testFolders().empty());
}

TEST_F(RecorderPermissionProbeTest, ALiveMeetingOrQuickNoteRefusesTheTest) {
  // "abc" is no number, so a run that gets past the meeting checks ends as neverWrotePid. That
  // makes it the sign that a marker file did not refuse the test.
  recorder("abc", "starting\\n");
  // The test's own pid stands for a live process, so a marker cannot be dismissed because its
  // owner is gone.
  const std::string live = "pid=" + std::to_string(::getpid()) + "\n";
  struct Case {
    std::string file;
    std::string content;
    Kind kind;
  };
  const Case cases[] = {
      // Started exactly ten minutes ago: still a meeting starting.
      {"meeting-starting", live + "started_at=" + std::to_string(FixedNowClock::kNow - 600) + "\n",
       Kind::recordingInProgress},
      // A second later the check passes; the stand-in never writes a pid.
      {"meeting-starting", live + "started_at=" + std::to_string(FixedNowClock::kNow - 601) + "\n",
       Kind::neverWrotePid},
      {"quicknote.lock", std::to_string(::getpid()) + "\n", Kind::quickNoteInProgress},
  };
  for (const Case& c : cases) {
    klovi::testing::writeFile(root_.state() + "/" + c.file, c.content);
    auto result = probe().runProbe({});
    ASSERT_FALSE(result) << c.content;
    EXPECT_EQ(result.error().kind, c.kind) << c.content;
    // Removed before the next case, or a leftover marker could decide that case's answer instead
    // of its own file.
    fs::remove(root_.state() + "/" + c.file);
  }
  EXPECT_TRUE(testFolders().empty());
  // With no marker left the recorder starts and fails on its pid. The message takes in the log's
  // tail, without its final line end.
  EXPECT_EQ(probe().runProbe({}).error().userText(),
            "The recorder never started. Log tail:\nstarting");
}

TEST_F(RecorderPermissionProbeTest, AHeldCaptureLockRefusesAndStays) {
  recorder("abc", "");
  const std::string lock = root_.state() + "/recording.lock";
  // No lock file exists yet, and that reads as not held.
  EXPECT_FALSE(
      RecorderPermissionProbe::captureLockHeld(platform::FileSystem::posix(), root_.state()));
  // Another holder: an open description of its own with the lock taken.
  auto holder = platform::FileSystem::posix().open(
      lock, {.read = true, .write = true, .create = true, .mode = 0644});
  ASSERT_TRUE(holder);
  // The lock stays taken while `holder` is in scope, so it covers the whole run below.
  ASSERT_TRUE((*holder)->tryLock());
  auto result = probe().runProbe({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::recordingInProgress);
  EXPECT_EQ(result.error().userText(),
            "A recording is in progress. Stop it, then re-check permissions.");
  // A refusal must leave the lock file where it is, since it belongs to the other holder. The
  // missing argument file shows that the recorder was not launched.
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(root_.path("lockfile-argument")));
}

TEST_F(RecorderPermissionProbeTest, APidThatNeverReadsRemovesTheFolderWithTheLogsTail) {
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "line " + std::to_string(i) + "\\n\\n";
  // The script ends while its background sleep still runs. That child's pid goes to a file of its
  // own, because the capture's pid file holds just "abc" and its folder is removed.
  recorder("abc", lines, "sleep 30 & echo $! > '" + root_.path("sleeper") + "'");
  auto result = probe().runProbe({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::neverWrotePid);
  std::string tail;
  for (int i = 3; i <= 12; ++i) tail += (i > 3 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(result.error().detail, tail);
  EXPECT_TRUE(testFolders().empty());
  strays_.push_back(std::stoi(klovi::testing::readFile(root_.path("sleeper"))));
  // The capture lock was handed to the recorder.
  EXPECT_EQ(klovi::testing::readFile(root_.path("lockfile-argument")),
            root_.state() + "/recording.lock\n");
}

TEST_F(RecorderPermissionProbeTest, AMicRefusalAnswersTheLogWithoutSoundOrSignal) {
  // A sound file is in place, so a count of 0 plays comes from the refusal in the log and not from
  // a missing sound.
  withSound();
  // A pid with blanks and a line end around it still reads.
  recorder("  $$\\n", "mic not authorized — set --no-mic\\n", "exec sleep 30");
  auto result = probe().runProbe({});
  ASSERT_TRUE(result) << result.error().userText();
  // The refusal is not an error of the probe: it answers with the log's path, and the folder stays
  // for the caller to read.
  EXPECT_EQ(fs::path(*result).filename(), "capture.log");
  EXPECT_TRUE(fs::path(*result).parent_path().filename().string().starts_with("klovi-permtest-"));
  EXPECT_EQ(playCount(), 0);
  const pid_t pid = pidIn(*result);
  // Signal 0 delivers nothing and just asks whether the pid exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "nothing was signalled";
}

TEST_F(RecorderPermissionProbeTest, AForeignProgramHearsTheSoundButIsNeverSignalled) {
  withSound();
  // exec replaces the shell with the plain sleep under the same pid, so the pid file names a live
  // program whose path has nothing of the recorder in it.
  recorder("$$", "ready, pid=$$\\n", "exec sleep 30");
  // Time enough for the last player to write its line before the run ends.
  auto result = probe(500).runProbe({});
  ASSERT_TRUE(result) << result.error().userText();
  // Four plays of the same file in one run, which the file's four equal lines confirm.
  EXPECT_EQ(playCount(), 4);
  EXPECT_EQ(klovi::testing::readFile(plays()),
            sound() + "\n" + sound() + "\n" + sound() + "\n" + sound() + "\n");
  const pid_t pid = pidIn(*result);
  EXPECT_EQ(::kill(pid, 0), 0) << "a program that is not the recorder keeps running";
}

TEST_F(RecorderPermissionProbeTest, ARecorderIgnoringSigtermIsKilled) {
  // Without a sound file the capture runs as long, silently.
  const std::string sleeper = root_.path("klovi-recorder-sleep");
  // The copy's path contains the recorder's name, so the process passes for the recorder and may
  // be signalled, unlike the plain sleep in the test before.
  fs::copy_file("/bin/sleep", sleeper);
  fs::permissions(sleeper, fs::perms::owner_all);
  // A signal ignored through an empty trap stays ignored across exec, whereas a handler would be
  // reset. So the copied sleep ignores SIGTERM too, and the run can end it just by SIGKILL.
  recorder("$$", "ready, pid=$$\\n", "trap '' TERM\nexec '" + sleeper + "' 60");
  auto result = probe().runProbe({});
  ASSERT_TRUE(result) << result.error().userText();
  EXPECT_EQ(playCount(), 0);
  const pid_t pid = pidIn(*result);
  // No start time for the pid means that the process table no longer has it.
  EXPECT_FALSE(platform::ProcessTable::system().startedAt(pid)) << "killed";
  EXPECT_TRUE(fs::exists(*result)) << "the folder is the caller's";
}

TEST_F(RecorderPermissionProbeTest, ACancelledCheckStopsTheRecorderAndRemovesTheFolder) {
  const std::string sleeper = root_.path("klovi-recorder-sleep");
  fs::copy_file("/bin/sleep", sleeper);
  fs::permissions(sleeper, fs::perms::owner_all);
  recorder("$$", "", "exec '" + sleeper + "' 60");
  std::stop_source stop;
  // The stop is requested before the run begins, so the outcome does not depend on timing.
  stop.request_stop();
  auto result = probe().runProbe(stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::cancelled);
  // A cancelled run gives the caller no log path, so the probe has to remove the folder itself.
  EXPECT_TRUE(testFolders().empty());
}

// The sound theme's own lookup: the user's data folder first, then the
// system's in order, the first name found in a folder winning.
TEST_F(RecorderPermissionProbeTest, TheTestSoundIsTheSoundThemesCompleteSound) {
  const std::string home = root_.path("home-data");
  const std::string first = root_.path("first");
  const std::string second = root_.path("second");
  auto put = [&](const std::string& folder, const std::string& name) {
    fs::create_directories(fs::path(themeSound(folder, name)).parent_path());
    klovi::testing::writeFile(themeSound(folder, name), "sound");
  };
  put(first, "complete.wav");
  put(second, "complete.oga");
  // A directory with the sound's name must be passed over, so the lookup has to check for a
  // regular file and not just that the path exists.
  fs::create_directories(themeSound(root_.path("folder"), "complete.oga"));  // not a file
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> sound;
  };
  // In order: the earlier folder's .wav beats the later folder's .oga; a relative entry, a
  // directory and an empty entry are skipped on the way to the second folder; the user's data
  // folder comes before the system's; and with nothing found there is no sound.
  const Case cases[] = {
      {{{"XDG_DATA_DIRS", first + ":" + second}}, themeSound(first, "complete.wav")},
      {{{"XDG_DATA_DIRS", "relative:" + root_.path("folder") + "::" + second}},
       themeSound(second, "complete.oga")},
      {{{"XDG_DATA_HOME", second}, {"XDG_DATA_DIRS", first}}, themeSound(second, "complete.oga")},
      {{{"HOME", root_.path("none")}, {"XDG_DATA_DIRS", root_.path("empty")}}, std::nullopt},
  };
  for (const Case& c : cases) {
    RecorderPermissionProbe runner(AppEnvironment(root_.root(), root_.state(), root_.home()), c.env,
                                   platform::FileSystem::posix(), clock_,
                                   platform::ProcessTable::system(), platform::Random::secure(),
                                   {});
    // The label is the value of the map's last key: XDG_DATA_HOME where a case sets it, otherwise
    // XDG_DATA_DIRS.
    EXPECT_EQ(runner.soundFile(), c.sound) << c.env.rbegin()->second;
  }
  // Without XDG_DATA_HOME the user's folder is .local/share under HOME. It wins over `first`,
  // which also has a sound, and shows that .ogg is an accepted name as well.
  put(home + "/.local/share", "complete.ogg");
  RecorderPermissionProbe fromHome(
      AppEnvironment(root_.root(), root_.state(), root_.home()),
      {{"HOME", home}, {"XDG_DATA_DIRS", first}}, platform::FileSystem::posix(), clock_,
      platform::ProcessTable::system(), platform::Random::secure(), {});
  EXPECT_EQ(fromHome.soundFile(), themeSound(home + "/.local/share", "complete.ogg"));
}

}  // namespace
}  // namespace klovi::app
