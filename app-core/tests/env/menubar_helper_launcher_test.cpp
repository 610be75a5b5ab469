// The menu-bar helper launcher against real processes: copies of a small
// program named klovi-menubar (tests/programs/fake_menubar.cpp) in
// temporary install folders.
#include "klovi/app/env/menubar_helper_launcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Launcher = MenubarHelperLauncher;
using Outcome = Launcher::LaunchOutcome;
using Record = Launcher::HelperLaunchRecord;
using klovi::testing::ChildProcess;

// The system's table, seeing only processes whose program lies under one
// folder: copies started by tests running beside this one stay out of reach.
class ScopedProcessTable final : public platform::ProcessTable {
 public:
  explicit ScopedProcessTable(std::string root) : root_(std::move(root)) {}
  // Only the listing is narrowed. The other calls pass on whatever pid they are given, so a test
  // stays inside its folder by taking pids from here or from copies it started.
  std::vector<platform::ProcessInfo> ownProcesses() override {
    auto all = system().ownProcesses();
    // The added slash ends the match at a folder name: root /tmp/a keeps /tmp/a/bin/x and drops
    // /tmp/ab/bin/x.
    std::erase_if(all, [&](const auto& p) { return !p.executable.starts_with(root_ + "/"); });
    return all;
  }
  std::optional<double> startedAt(pid_t pid) override { return system().startedAt(pid); }
  [[nodiscard]] std::expected<void, platform::Error> signal(pid_t pid, double startedAt,
                                                            int sig) override {
    return system().signal(pid, startedAt, sig);
  }
  [[nodiscard]] std::expected<pid_t, platform::Error> launchDetached(
      const std::string& executable, const std::vector<std::string>& arguments) override {
    return system().launchDetached(executable, arguments);
  }

 private:
  std::string root_;
};

// Kills every copy `table` sees and waits for each to end (its pidfd turns
// readable at the exit).
void killAll(platform::ProcessTable& table) {
  for (const auto& copy : table.ownProcesses()) {
    // A pidfd stays tied to one process, while a pid number can pass to another. The start time is
    // compared after opening it, so a match shows that the descriptor holds the copy that was
    // listed.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, copy.pid, 0));
    if (pidfd < 0) continue;
    if (table.startedAt(copy.pid) == copy.startedAt &&
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      // The wait has no timeout, since SIGKILL can't be ignored. A signal reaching the test
      // process cuts poll short with EINTR, and the loop waits again.
      pollfd ended{pidfd, POLLIN, 0};
      while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
    }
    ::close(pidfd);
  }
}

// Puts a runnable copy of the fake program at `path` and its version in a file beside it; an empty
// version writes no such file. ASSERT_EQ returns from this function only, so after a failed chmod
// the caller still goes on.
void installProgram(const std::string& path, const std::string& version) {
  klovi::testing::writeFile(path, klovi::testing::readFile(KLOVI_FAKE_MENUBAR));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  if (!version.empty()) klovi::testing::writeFile(path + ".version", version + "\n");
}

// Gives each test an install folder with two helpers of the same version, a defaults file, and a
// launcher that sees only processes from that folder. Tests start copies through the launcher or
// startCopy, then check the stored record, the process table and the log against each other.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    // bin/ already exists here, because binFolder_ is initialised before this body runs.
    installProgram(helper_, "1.4.2");
    ::mkdir((root_ / "other").c_str(), 0755);
    ::mkdir((root_ / "other/bin").c_str(), 0755);
    installProgram(otherHelper_, "1.4.2");
  }

  ~LauncherTest() override {
    // Whatever copies a test leaves running end with it.
    killAll(table_);
  }

  Launcher& launcher() { return launcher_; }

  // A copy this test starts itself, up and running when this returns.
  ChildProcess startCopy(const std::string& path, const char* mode = "--ready") {
    // The ready line comes from the program itself, so once it is read the exec has happened and
    // the process table shows the copy's path rather than the test binary's.
    ChildProcess copy({path, mode}, {.err = klovi::testing::Stdio::discard()});
    EXPECT_EQ(copy.readLine(), "ready\n");
    return copy;
  }

  // An absent key, a value that isn't a string and text that doesn't decode all give nullopt.
  std::optional<Record> storedRecord() {
    const auto value = defaults_.object(Launcher::kLaunchRecordKey);
    if (!value || value->stringValue() == nullptr) return std::nullopt;
    return Record::decode(*value->stringValue());
  }

  void storeRecord(const Record& record) { launcher_.writeLaunchRecord(record); }

  // The record names a live copy of the installed helper, as launched.
  void expectRecordOfLiveHelper(pid_t notPid) {
    const auto record = storedRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_NE(record->pid, notPid);
    EXPECT_EQ(record->version, "1.4.2");
    // An empty optional never equals a number, so this also fails when the recorded process has no
    // start time to report.
    EXPECT_EQ(table_.startedAt(record->pid), record->startedAt);
    const auto running = launcher().runningHelpers();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, record->pid);
    EXPECT_EQ(running[0].bundlePath, helper_);
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMu_);
    return log_;
  }
  bool logged(const std::string& line) {
    const auto lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Members are built in this order and destroyed in reverse. launcher_ is handed table_, *clock_
  // and defaults_, and its sink uses logMu_ and log_, so they must stay above it; root_ comes
  // first because the paths derive from it.
  klovi::testing::TempDir root_;
  const std::string helper_ = root_ / "bin/klovi-menubar";
  const std::string otherHelper_ = root_ / "other/bin/klovi-menubar";
  ScopedProcessTable table_{root_.path()};
  UserDefaults defaults_{platform::FileSystem::posix(), UserDefaults::defaultPath(root_ / "home")};
  std::mutex logMu_;
  std::vector<std::string> log_;
  platform::Clock* clock_ = &platform::Clock::real();
  Launcher launcher_{platform::FileSystem::posix(), table_, *clock_, defaults_,
                     [this](std::string_view line) {
                       std::lock_guard lock(logMu_);
                       log_.emplace_back(line);
                     }};

 private:
  struct BinFolder {
    explicit BinFolder(const std::string& root) { ::mkdir((root + "/bin").c_str(), 0755); }
  } binFolder_{root_.path()};
};

TEST_F(LauncherTest, LaunchesWhenNoneRunsThenKeepsTheCopyItRecorded) {
  std::vector<std::optional<platform::Error>> completions;
  // The completion has run by the time launchIfNeeded returns, so the vector can be checked at
  // once. A single empty error means success.
  const auto first = launcher().launchIfNeeded(
      helper_, {}, {}, [&](const auto& error) { completions.push_back(error); });
  EXPECT_EQ(first, Outcome::launched());
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_FALSE(completions[0].has_value());
  expectRecordOfLiveHelper(0);
  const pid_t launched = storedRecord()->pid;
  EXPECT_TRUE(logged("launching menubar helper at " + helper_));
  EXPECT_TRUE(logged("menubar helper launched: pid=" + std::to_string(launched)));

  // The copy's pid, start time, version and path all fit the record and helper_, so it is kept.
  const auto second = launcher().launchIfNeeded(helper_);
  EXPECT_EQ(second, Outcome::alreadyRunning(helper_));
  EXPECT_EQ(second.caption(),
            "Menu bar icon: running. Not visible? A crowded menu bar or a menu bar manager may be "
            "hiding it.");
  EXPECT_TRUE(logged("menubar helper: alreadyRunning bundleURL=" + helper_));
  EXPECT_EQ(storedRecord()->pid, launched) << "nothing new started";
}

// Each round starts one copy that fails a single check, expects it to end by SIGTERM, and expects
// a fresh copy to take over the record.
TEST_F(LauncherTest, StaleCopiesGetSigtermAndANewCopyStarts) {
  enum class Stale {
    recordOfAnotherPid,
    otherStartTime,
    noRecord,
    otherVersion,
    otherPath,
    replacedProgram
  };
  for (const Stale kind : {Stale::recordOfAnotherPid, Stale::otherStartTime, Stale::noRecord,
                           Stale::otherVersion, Stale::otherPath, Stale::replacedProgram}) {
    SCOPED_TRACE(static_cast<int>(kind));
    (void)defaults_.remove(Launcher::kLaunchRecordKey);
    const std::string path = kind == Stale::otherPath ? otherHelper_ : helper_;
    auto copy = startCopy(path);
    const double startedAt = *table_.startedAt(copy.pid());
    switch (kind) {
      case Stale::recordOfAnotherPid:
        storeRecord({copy.pid() + 100000, startedAt, "1.4.2"});
        break;
      case Stale::otherStartTime:
        // The right pid with a start time one second off is what a reused pid number would look
        // like.
        storeRecord({copy.pid(), startedAt - 1, "1.4.2"});
        break;
      case Stale::noRecord:
        break;
      case Stale::otherVersion:
        storeRecord({copy.pid(), startedAt, "1.4.1"});
        break;
      case Stale::otherPath:
        // The record fits the copy in full; only the folder it runs from is wrong.
        storeRecord({copy.pid(), startedAt, "1.4.2"});
        break;
      case Stale::replacedProgram:
        // An update replaced the program under the running copy.
        storeRecord({copy.pid(), startedAt, "1.4.2"});
        // The new program is written beside the old one and renamed over it, since Linux refuses
        // writes to the file of a running program. The empty version leaves the helper's 1.4.2
        // version file alone, so the swapped file is the only difference.
        installProgram(root_ / "bin/.new", "");
        ASSERT_EQ(std::rename((root_ / "bin/.new").c_str(), helper_.c_str()), 0);
        break;
    }
    const std::string shownPath = kind == Stale::replacedProgram ? "<unknown>" : path;
    EXPECT_EQ(launcher().launchIfNeeded(helper_), Outcome::launched());
    // 128 plus the signal number, here 143, shows that the copy died of SIGTERM and didn't exit by
    // itself.
    EXPECT_EQ(copy.wait(), 128 + SIGTERM);
    EXPECT_TRUE(logged("terminating stale menubar helper at " + shownPath +
                       " pid=" + std::to_string(copy.pid())));
    expectRecordOfLiveHelper(copy.pid());
    // Ends the copy the launcher just started, so the next round begins with its own stale copy
    // alone.
    killAll(table_);
  }
}

TEST_F(LauncherTest, ACurrentCopyIsKeptWhileAStaleOneIsTerminated) {
  ASSERT_EQ(launcher().launchIfNeeded(helper_), Outcome::launched());
  const pid_t current = storedRecord()->pid;
  auto stale = startCopy(otherHelper_);
  // Finding a current copy doesn't spare the others: the outcome is alreadyRunning, yet the copy
  // from other/bin is still told to quit.
  EXPECT_EQ(launcher().launchIfNeeded(helper_), Outcome::alreadyRunning(helper_));
  EXPECT_EQ(stale.wait(), 128 + SIGTERM);
  EXPECT_EQ(storedRecord()->pid, current);
  EXPECT_EQ(launcher().runningHelpers().size(), 1u);
}

// A second desktop session of the same user keeps its own helper: told this
// session's bus, the launcher neither asks that copy to quit nor takes it
// for its own.
TEST_F(LauncherTest, AnotherDesktopSessionsCopyIsLeftAlone) {
  const std::string ours = "unix:path=" + (root_ / "our-bus");
  launcher().setSessionBus(ours);
  auto start = [](const std::string& path, const std::string& bus) {
    ChildProcess copy({path, "--ready"},
                      {.env = std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus},
                       .err = klovi::testing::Stdio::discard()});
    EXPECT_EQ(copy.readLine(), "ready\n");
    return copy;
  };
  // This copy runs the installed helper with no record stored, which would make it stale as in the
  // noRecord round above. Only its bus address sets it apart.
  auto theirs = start(helper_, "unix:path=" + (root_ / "their-bus"));
  // Shares the launcher's bus but runs from the wrong path, so it must still end. That shows the
  // bus check doesn't stop termination altogether.
  auto staleOfOurs = start(otherHelper_, ours);
  const double theirsStarted = *table_.startedAt(theirs.pid());

  EXPECT_EQ(launcher().launchIfNeeded(helper_), Outcome::launched());
  EXPECT_EQ(staleOfOurs.wait(), 128 + SIGTERM);
  EXPECT_EQ(table_.startedAt(theirs.pid()), theirsStarted);
  for (const auto& copy : launcher().runningHelpers()) EXPECT_NE(copy.pid, theirs.pid());
}

// Runs on a manual clock in place of the fixture's real one. The test never advances it, so the
// time that passes on it comes from the launcher's own waiting.
TEST(LauncherWait, ACopyIgnoringSigtermIsLoggedAfterTheWaitAndReplaced) {
  klovi::testing::TempDir root;
  ::mkdir((root / "bin").c_str(), 0755);
  const std::string helper = root / "bin/klovi-menubar";
  installProgram(helper, "2.0");
  ScopedProcessTable table(root.path());
  UserDefaults defaults(platform::FileSystem::posix(), root / "user-defaults.json");
  platform::ManualClock clock;
  std::vector<std::string> log;
  Launcher launcher(platform::FileSystem::posix(), table, clock, defaults,
                    [&](std::string_view line) { log.emplace_back(line); });

  ChildProcess stubborn({helper, "--ignore-term"}, {});
  ASSERT_EQ(stubborn.readLine(), "ready\n");
  const auto before = clock.monotonicNow();
  EXPECT_EQ(launcher.launchIfNeeded(helper), Outcome::launched());
  const auto waited = clock.monotonicNow() - before;
  // The wait lasts 1.5 s on the launcher's clock, and the upper bound leaves less than 100 ms for
  // overshoot.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::milliseconds(1600));
  EXPECT_NE(
      std::find(log.begin(), log.end(), "menubar helper termination timed out; proceeding anyway"),
      log.end());

  const auto running = launcher.runningHelpers();
  ASSERT_EQ(running.size(), 2u) << "the stubborn copy still runs beside the new one";
  const auto value = defaults.object(Launcher::kLaunchRecordKey);
  ASSERT_TRUE(value && value->stringValue());
  const auto record = Record::decode(*value->stringValue());
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->pid, stubborn.pid());
  EXPECT_EQ(record->version, "2.0");
  // The stubborn copy must be killed before the wait below, which would otherwise block on it. No
  // fixture destructor ends the new copy here either.
  killAll(table);
  EXPECT_EQ(stubborn.wait(), 128 + SIGKILL);
}

TEST_F(LauncherTest, RelaunchReplacesEvenACurrentCopy) {
  ASSERT_EQ(launcher().launchIfNeeded(helper_), Outcome::launched());
  const pid_t first = storedRecord()->pid;
  // launchIfNeeded would keep this copy, since it matches the record. relaunch terminates it
  // anyway, and the check at the end demands a pid other than `first`.
  const auto outcome = launcher().relaunch(helper_);
  EXPECT_EQ(outcome, Outcome::launched());
  EXPECT_EQ(outcome.caption(), Outcome::alreadyRunning(std::nullopt).caption());
  EXPECT_TRUE(logged("relaunch: terminating menubar helper at " + helper_ +
                     " pid=" + std::to_string(first)));
  expectRecordOfLiveHelper(first);
}

TEST_F(LauncherTest, AMissingOrNonExecutableHelperStartsNothing) {
  const std::string plain = root_ / "bin/plain";
  klovi::testing::writeFile(plain, "");
  // One path doesn't exist, one is a plain file that isn't executable, and one is a folder.
  // Folders usually carry execute bits, so testing those bits alone wouldn't reject the last.
  for (const std::string& path : {root_ / "bin/absent", plain, root_.path()}) {
    int completions = 0;
    // The completion runs exactly once though nothing is started, and without an error: only the
    // outcome tells that the helper is missing.
    const auto outcome = launcher().launchIfNeeded(path, {}, {}, [&](const auto& error) {
      EXPECT_FALSE(error.has_value());
      ++completions;
    });
    EXPECT_EQ(outcome, Outcome::helperMissing(path));
    EXPECT_EQ(outcome.caption(), "Menu bar helper missing from the app bundle");
    EXPECT_EQ(outcome.logDescription(), "helperMissing path=" + path);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(launcher().relaunch(path), Outcome::helperMissing(path));
  }
  EXPECT_TRUE(launcher().runningHelpers().empty());
  EXPECT_FALSE(storedRecord().has_value());
}

TEST_F(LauncherTest, AProgramThatCannotRunReachesTheCompletionAndIsNotRecorded) {
  // Only the contents change, so the file still passes the missing-helper check and fails at the
  // exec. ENOEXEC below confirms it, since a lost execute bit would give EACCES.
  klovi::testing::writeFile(helper_, "not a program");
  std::optional<platform::Error> failure;
  // The outcome is still `launched`; the error arrives through the completion alone.
  EXPECT_EQ(launcher().launchIfNeeded(helper_, {}, {}, [&](const auto& error) { failure = error; }),
            Outcome::launched());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), ENOEXEC);
  const auto failed = Outcome::failed(*failure);
  EXPECT_EQ(failed.caption(), "Menu bar icon couldn't start: " + failure->toString());
  EXPECT_EQ(failed.logDescription(), "failed error=" + failure->toString());
  EXPECT_TRUE(logged("menubar helper launch FAILED: " + failure->toString()));
  EXPECT_FALSE(storedRecord().has_value());
}

// shouldLaunch gets the copies and version lookups as arguments, so no process has to run. The
// bundle reports "3"; pid 1 stands for a copy at "3", any other pid for one at "2".
TEST(LauncherDecisions, LaunchOnlyWithAPathAndNoCurrentCopy) {
  klovi::testing::TempDir root;
  ScopedProcessTable table(root.path());
  UserDefaults defaults(platform::FileSystem::posix(), root / "d.json");
  Launcher launcher(platform::FileSystem::posix(), table, platform::Clock::real(), defaults,
                    [](std::string_view) {});
  const std::string helper = root / "klovi-menubar";
  klovi::testing::writeFile(helper, "");
  const auto bundled = [](const std::string&) { return std::optional<std::string>("3"); };
  const auto running = [](const Launcher::RunningHelperInstance& i) {
    return i.pid == 1 ? std::optional<std::string>("3") : std::optional<std::string>("2");
  };
  using I = Launcher::RunningHelperInstance;
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::vector<I> copies;
    bool launch;
  };
  // A copy is current only when version and path both match, and one current copy is enough to
  // prevent a launch, as in the row with pids 2 and 1. sub/ is never created, so the dot-dot row
  // shows that the path comparison doesn't need it to exist.
  const Case cases[] = {
      {"no path, none running", std::nullopt, {}, false},
      {"path, none running", helper, {}, true},
      {"current copy", helper, {I{1, helper}}, false},
      {"current copy beside a stale one", helper, {I{2, helper}, I{1, helper}}, false},
      {"only an older version", helper, {I{2, helper}}, true},
      {"same version from another path", helper, {I{1, root / "x/klovi-menubar"}}, true},
      {"program path unknown", helper, {I{1, std::nullopt}}, true},
      {"same program through dot-dot", helper, {I{1, root / "sub/../klovi-menubar"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher.shouldLaunch(c.path, c.copies, bundled, running), c.launch) << c.name;
  }
  EXPECT_FALSE(launcher.isCurrent(
      I{1, helper}, helper, [](const std::string&) { return std::optional<std::string>(); },
      running))
      << "an unreadable bundle version makes no copy current";
  // To kill(2), 0 means the caller's process group and -1 every process it may signal, so neither
  // names one process.
  for (pid_t pid : {0, -1}) EXPECT_FALSE(launcher.processStartedAt(pid).has_value()) << pid;
}

TEST(LauncherRecord, RoundTripsExactlyAndRefusesMalformedText) {
  // The fraction checks that no digit is lost in the text. Copies are matched by start time, so a
  // rounded value could make the launcher's own copy look stale.
  const Record record{4242, 1766055601.123457, "1.4.2"};
  const auto back = Record::decode(record.encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record) << record.encode();
  EXPECT_EQ(Record::decode(R"({"version":"1","startedAt":5,"pid":3})"), (Record{3, 5, "1"}));
  // Covers text that isn't an object, each field with a wrong type, missing fields, and a negative
  // pid, which kill(2) would take for a process group.
  for (const char* bad :
       {"", "[]", "{}", R"({"pid":"3","startedAt":5,"version":"1"})",
        R"({"pid":3,"startedAt":"5","version":"1"})", R"({"pid":3,"startedAt":5,"version":1})",
        R"({"pid":3,"version":"1"})", R"({"pid":-3,"startedAt":5,"version":"1"})"}) {
    EXPECT_FALSE(Record::decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace klovi::app
