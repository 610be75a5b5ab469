// menubar::RecorderScripts: the one place that runs the bundle's
// record-start and record-stop scripts, one at a time. A script is found
// as the user's wrapper (~/.local/bin/klovi-record-start|stop), else the
// resource root's bin/, else the install prefix's; it runs with no
// arguments, the helper's environment (a start with KLOVI_TEMPLATE_ID laid
// over it), descriptors 0-2 only, and its standard output and error on one
// pipe whose first 64 KiB are kept.
//
// While a script is in flight (its role is set) every other launch is
// refused as busy, without a word. The role clears when the script's
// completion comes, or 180 s after its launch while it still runs (the
// script is left running). The completion waits at most 2 s past the
// script's exit for the pipe's end (a grandchild may hold it), then tells
// the user of a failure, or of a warning headline after a success, in an
// alert, late completions included.
//
// Threading: the application's main thread. The pipe is read and the exit
// noticed on threads of the platform's own; their news reaches the main
// thread as queued events of this object.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "klovi/menubar/alerts.h"
#include "klovi/menubar/quit_stop_policy.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::menubar {

class RecorderScripts : public QObject {
 public:
  static constexpr std::size_t kOutputCap = 65536;
  static constexpr std::chrono::seconds kInFlightRelease{180};
  static constexpr std::chrono::seconds kPipeGrace{2};
  static constexpr std::chrono::milliseconds kRefreshAfterLaunch{500};
  static constexpr std::string_view kStartName = "klovi-record-start";
  static constexpr std::string_view kStopName = "klovi-record-stop";

  struct Setup {
    platform::FileSystem& fs;
    platform::Environment& env;
    platform::Clock& clock;
    Alerts& alerts;
    // The helper's resource root (share/klovi) and the install prefix's.
    std::string resourceRoot;
    std::string installResourceRoot;
    // Asks the controller for a refresh.
    std::function<void()> refresh;
  };

  // Every reference must outlive the object.
  explicit RecorderScripts(Setup setup);
  // Scripts still running are left to run.
  ~RecorderScripts() override;

  // The first executable file of: ~/.local/bin/`wrapper`, the resource
  // root's bin/`bundled`, the install prefix's bin/`bundled`.
  std::optional<std::string> resolve(std::string_view wrapper, std::string_view bundled);

  // Runs `path` as `role`, named `name` in every alert. Missing path:
  // the alert "<name> not found" and failed. In flight: busy(role of it).
  // A launch that fails: the alert "Failed to run <name>" and failed.
  // `extraEnv`, when not empty, is laid over the helper's environment.
  RecorderScriptLaunch run(const std::optional<std::string>& path, std::string_view name,
                           RecorderScriptRole role,
                           const std::map<std::string, std::string>& extraEnv = {});

  // The start script with KLOVI_TEMPLATE_ID set to `templateId` ("" for a
  // plain start, whatever the helper's own environment says).
  RecorderScriptLaunch start(const std::string& templateId);
  // The stop script, with the helper's environment as it is.
  RecorderScriptLaunch stop();

  std::optional<RecorderScriptRole> inFlight() const { return role_; }

  // Applies the deadlines that have passed at the clock's present: the
  // completions whose 2 s wait for the pipe is over, and the release of a
  // script in flight for 180 s. The controller calls it on every poll;
  // the object also arms a timer for each deadline.
  void checkDeadlines();

 private:
  struct Run;
  void onExited(const std::shared_ptr<Run>& run);
  void onDrained(const std::shared_ptr<Run>& run);
  void complete(const std::shared_ptr<Run>& run);
  void armTimer(std::chrono::steady_clock::duration after);

  Setup setup_;
  std::optional<RecorderScriptRole> role_;
  std::int64_t generation_ = 0;
  std::list<std::shared_ptr<Run>> runs_;
};

}  // namespace klovi::menubar
