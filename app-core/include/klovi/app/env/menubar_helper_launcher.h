// app::MenubarHelperLauncher: keeps one current copy of klovi-menubar
// running: it starts the helper of the application's resource root unless
// a copy of that very program and version runs, and asks every other copy
// (another path, another or unknown version, a replaced program) to quit
// first. What it launched is remembered in a launch record in the user
// defaults, since a running copy's version can only be known from there.
//
// Running copies are the user's own processes whose program is named
// "klovi-menubar"; a copy is asked to quit with SIGTERM and is never forced.
// The helper is launched detached: a session of its own, no standard
// streams, reaped by this process should it end first.
//
// Threading: call from one thread at a time (the application's main
// thread). The termination wait blocks the caller for at most 1.5 s of
// `clock` time, letting the thread's Qt events run between its 50 ms slices.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::app {

class MenubarHelperLauncher {
 public:
  static constexpr std::string_view kExecutableName = "klovi-menubar";
  // Beside the helper's program: its version (FORMAT.md).
  static constexpr std::string_view kVersionSuffix = ".version";
  static constexpr std::string_view kLaunchRecordKey =
      "com.brenlow.klovi.menubarHelperLaunchRecord";
  static constexpr std::chrono::milliseconds kTerminationWait{1500};
  static constexpr std::chrono::milliseconds kTerminationPoll{50};

  // A running copy: its pid and program path (none when the program file has
  // been deleted or replaced since it started). `startedAt` names the process
  // for signals; it takes no part in equality.
  struct RunningHelperInstance {
    pid_t pid = 0;
    std::optional<std::string> bundlePath;
    double startedAt = 0;

    friend bool operator==(const RunningHelperInstance& a, const RunningHelperInstance& b) {
      return a.pid == b.pid && a.bundlePath == b.bundlePath;
    }
  };

  // What was launched: stored as the JSON text {"pid":..,"startedAt":..,
  // "version":..} in a string under kLaunchRecordKey (FORMAT.md).
  struct HelperLaunchRecord {
    pid_t pid = 0;
    double startedAt = 0;
    std::string version;

    std::string encode() const;
    // None when `text` is not such an object.
    static std::optional<HelperLaunchRecord> decode(std::string_view text);
    friend bool operator==(const HelperLaunchRecord&, const HelperLaunchRecord&) = default;
  };

  class LaunchOutcome {
   public:
    enum class Kind { alreadyRunning, helperMissing, failed, launched };

    static LaunchOutcome alreadyRunning(std::optional<std::string> bundlePath);
    static LaunchOutcome helperMissing(std::string path);
    static LaunchOutcome failed(const platform::Error& error);
    static LaunchOutcome launched();

    Kind kind() const { return kind_; }
    // alreadyRunning: the running copy's path; helperMissing: the helper's.
    const std::optional<std::string>& path() const { return path_; }
    // The status line shown to the user.
    std::string caption() const;
    std::string logDescription() const;

    friend bool operator==(const LaunchOutcome&, const LaunchOutcome&) = default;

   private:
    LaunchOutcome(Kind kind, std::optional<std::string> path, std::string error)
        : kind_(kind), path_(std::move(path)), error_(std::move(error)) {}
    Kind kind_;
    std::optional<std::string> path_;
    std::string error_;
  };

  // The version of the helper at a path; of a running copy.
  using BundledVersionReader = std::function<std::optional<std::string>(const std::string&)>;
  using RunningVersionReader =
      std::function<std::optional<std::string>(const RunningHelperInstance&)>;
  // Receives the launch's error, or none once it has been started.
  using Completion = std::function<void(const std::optional<platform::Error>&)>;
  // One diagnostic line, without a line feed.
  using Log = std::function<void(std::string_view line)>;

  // Every reference must outlive the launcher.
  MenubarHelperLauncher(platform::FileSystem& fs, platform::ProcessTable& processes,
                        platform::Clock& clock, UserDefaults& recordStore, Log log);

  // Copies count only when they run in the desktop session of this session
  // bus address (DBUS_SESSION_BUS_ADDRESS): another session's helper, of
  // the same user, is neither taken as current nor asked to quit. Empty
  // (the default): every copy of the user counts.
  void setSessionBus(std::string sessionBus) { sessionBus_ = std::move(sessionBus); }

  // Launches the helper at `helperApp` (AppEnvironment::menubarHelperApp)
  // unless a current copy runs; stale copies are asked to quit first. Empty
  // readers stand for bundleVersion() and defaultRunningVersionReader().
  // Returns helperMissing when the program is not an executable file,
  // alreadyRunning with the first current copy, else launched (the
  // completion then tells whether the start failed).
  LaunchOutcome launchIfNeeded(const std::string& helperApp,
                               BundledVersionReader bundledVersion = {},
                               RunningVersionReader runningVersion = {},
                               Completion completion = {});

  // Asks every running copy to quit and launches the helper anew.
  LaunchOutcome relaunch(const std::string& helperApp, BundledVersionReader bundledVersion = {},
                         Completion completion = {});

  // `path` when it names an executable regular file, else none.
  std::optional<std::string> launchableHelperApp(const std::string& path);
  // The first line of `helperApp` + kVersionSuffix, blanks trimmed; none when
  // unreadable or empty.
  std::optional<std::string> bundleVersion(const std::string& helperApp);
  // The version in the launch record when the record names this very
  // process (same pid and start time), else none.
  std::optional<std::string> defaultRunningVersionReader(const RunningHelperInstance& instance);
  // Whether both paths name the same program (links resolved, `.` and `..`
  // removed); an absent path is never ours.
  bool isOurs(const std::optional<std::string>& bundlePath, const std::string& helperApp);
  bool isCurrent(const RunningHelperInstance& instance, const std::string& helperApp,
                 const BundledVersionReader& bundledVersion,
                 const RunningVersionReader& runningVersion);
  // Launch when a path is given and no running copy is current.
  bool shouldLaunch(const std::optional<std::string>& helperApp,
                    const std::vector<RunningHelperInstance>& running,
                    const BundledVersionReader& bundledVersion,
                    const RunningVersionReader& runningVersion);
  // The start time of `pid`; none for pid <= 0, a zombie or no process.
  std::optional<double> processStartedAt(pid_t pid);
  // The running copies, in pid order.
  std::vector<RunningHelperInstance> runningHelpers();
  // Stores `record` under kLaunchRecordKey; a failure writes nothing.
  void writeLaunchRecord(const HelperLaunchRecord& record);
  // Sends each copy SIGTERM and waits up to `timeout`; the pids still
  // running at the end (the time-out is then logged once).
  std::set<pid_t> terminateAndWait(const std::vector<RunningHelperInstance>& copies,
                                   std::chrono::nanoseconds timeout);

 private:
  LaunchOutcome launch(const std::string& helperApp, const std::optional<std::string>& version,
                       const std::set<pid_t>& survivingStalePids, const Completion& completion);
  LaunchOutcome report(LaunchOutcome outcome, const Completion& completion);

  platform::FileSystem& fs_;
  platform::ProcessTable& processes_;
  platform::Clock& clock_;
  UserDefaults& recordStore_;
  Log log_;
  std::string sessionBus_;
};

}  // namespace klovi::app
