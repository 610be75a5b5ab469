/*
 * Keeps one up-to-date menu bar helper process running for the installed helper program.
 * launchIfNeeded() sorts the running copies into current and stale, ends the stale ones and starts
 * a new one only if none is current; relaunch() ends them regardless. launch() stores pid, start
 * time and version in the record store, and a later launchIfNeeded() reads that record back to
 * learn which version a running copy has. A process is identified by pid together with start time,
 * because pids are reused.
 */
#include "klovi/app/env/menubar_helper_launcher.h"

#include <fmt/format.h>
#include <signal.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <limits>
#include <vector>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

constexpr std::string_view kRunningCaption =
    "Menu bar icon: running. Not visible? A crowded menu bar or a menu bar manager may be hiding "
    "it.";
constexpr std::size_t kVersionReadCap = 4096;

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// "." and ".." removed and slashes folded, without touching the disk.
std::string standardized(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  // The bound includes path.size(), so the last part is handled even without a trailing slash: for
  // "/a" the parts are "" and "a", and then at is 3 and the loop ends.
  while (at <= path.size()) {
    const auto slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      // A ".." at the root is dropped: "/../a" becomes "/a", and "/a/./b//../c" becomes "/a/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Lets the thread's queued Qt work run while the caller waits on it.
void runPendingEvents() {
  const auto* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    QCoreApplication::processEvents();
  }
}

}  // namespace

// Returns an empty string when the writer fails; writeLaunchRecord() takes that as nothing to
// store.
std::string MenubarHelperLauncher::HelperLaunchRecord::encode() const {
  json::JSONValue::Object members;
  members["pid"] = json::JSONValue::integer(pid);
  members["startedAt"] = json::JSONValue::number(startedAt);
  members["version"] = json::JSONValue::string(version);
  auto text = json::write(members, json::WritePolicy::canonical());
  return text ? std::move(*text) : std::string();
}

std::optional<MenubarHelperLauncher::HelperLaunchRecord>
MenubarHelperLauncher::HelperLaunchRecord::decode(std::string_view text) {
  // Text that doesn't parse, isn't an object, or lacks a member or has one of the wrong type gives
  // none, so a damaged record counts as no record.
  auto value = json::parseValue(text);
  if (!value) return std::nullopt;
  const auto* object = value->objectValue();
  if (object == nullptr) return std::nullopt;
  const auto pid = object->find("pid");
  const auto startedAt = object->find("startedAt");
  const auto version = object->find("version");
  if (pid == object->end() || startedAt == object->end() || version == object->end()) {
    return std::nullopt;
  }
  const auto pidValue = pid->second.intValue();
  const auto startedValue = startedAt->second.numericValue();
  const auto* versionValue = version->second.stringValue();
  if (!pidValue || !startedValue || versionValue == nullptr) return std::nullopt;
  // Checked before the cast, which could otherwise narrow a large number into the pid of some
  // other process.
  if (*pidValue < 0 || *pidValue > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return HelperLaunchRecord{static_cast<pid_t>(*pidValue), *startedValue, *versionValue};
}

using LaunchOutcome = MenubarHelperLauncher::LaunchOutcome;

LaunchOutcome LaunchOutcome::alreadyRunning(std::optional<std::string> bundlePath) {
  return LaunchOutcome(Kind::alreadyRunning, std::move(bundlePath), {});
}
LaunchOutcome LaunchOutcome::helperMissing(std::string path) {
  return LaunchOutcome(Kind::helperMissing, std::move(path), {});
}
LaunchOutcome LaunchOutcome::failed(const platform::Error& error) {
  return LaunchOutcome(Kind::failed, std::nullopt, error.toString());
}
LaunchOutcome LaunchOutcome::launched() { return LaunchOutcome(Kind::launched, std::nullopt, {}); }

std::string LaunchOutcome::caption() const {
  switch (kind_) {
    case Kind::helperMissing:
      return "Menu bar helper missing from the app bundle";
    case Kind::failed:
      return "Menu bar icon couldn't start: " + error_;
    // Both outcomes mean that a helper is up, so they share the running caption; only
    // logDescription() tells them apart.
    case Kind::alreadyRunning:
    case Kind::launched:
      break;
  }
  return std::string(kRunningCaption);
}

std::string LaunchOutcome::logDescription() const {
  switch (kind_) {
    case Kind::alreadyRunning:
      return "alreadyRunning bundleURL=" + path_.value_or("<none>");
    case Kind::helperMissing:
      return "helperMissing path=" + path_.value_or("");
    case Kind::failed:
      return "failed error=" + error_;
    case Kind::launched:
      break;
  }
  return "launched";
}

MenubarHelperLauncher::MenubarHelperLauncher(platform::FileSystem& fs,
                                             platform::ProcessTable& processes,
                                             platform::Clock& clock, UserDefaults& recordStore,
                                             Log log)
    : fs_(fs),
      processes_(processes),
      clock_(clock),
      recordStore_(recordStore),
      log_(std::move(log)) {}

std::optional<std::string> MenubarHelperLauncher::launchableHelperApp(const std::string& path) {
  // At least one execute bit must be set: 0755 & 0111 is nonzero and passes, 0644 & 0111 is 0 and
  // doesn't.
  const auto status = fs_.stat(path);
  if (!status || !status->isRegular() || (status->mode & 0111) == 0) return std::nullopt;
  return path;
}

// The version is the first line of a file beside the helper, named by the helper's path plus
// kVersionSuffix. "2.1 \nnotes" gives "2.1"; without a line break the whole text is used. A blank
// first line counts as no version.
std::optional<std::string> MenubarHelperLauncher::bundleVersion(const std::string& helperApp) {
  const auto text =
      platform::readFile(fs_, helperApp + std::string(kVersionSuffix), kVersionReadCap);
  if (!text) return std::nullopt;
  auto version = trimmed(std::string_view(*text).substr(0, text->find('\n')));
  if (version.empty()) return std::nullopt;
  return version;
}

// The store holds a single record under one key, so at most the copy launched last can be given a
// version here. With a record of pid 400, start 1000.5 and version "2.1", a running pid 400 that
// started at 1000.5 gives "2.1", while one that started at 2000 gives none.
std::optional<std::string> MenubarHelperLauncher::defaultRunningVersionReader(
    const RunningHelperInstance& instance) {
  const auto stored = recordStore_.object(kLaunchRecordKey);
  if (!stored || stored->stringValue() == nullptr) return std::nullopt;
  const auto record = HelperLaunchRecord::decode(*stored->stringValue());
  if (!record || record->pid != instance.pid) return std::nullopt;
  // A recycled pid has another start time, so it never inherits the record.
  const auto startedAt = processStartedAt(instance.pid);
  // The start times are compared exactly, so the number must come through the stored JSON
  // unchanged.
  if (!startedAt || *startedAt != record->startedAt) return std::nullopt;
  return record->version;
}

bool MenubarHelperLauncher::isOurs(const std::optional<std::string>& bundlePath,
                                   const std::string& helperApp) {
  if (!bundlePath) return false;
  const auto resolve = [this](const std::string& path) {
    // Links are resolved first, so two paths to the same program compare equal. A path that can't
    // be resolved is compared by its text after standardized().
    auto real = fs_.realPath(path);
    return standardized(real ? *real : path);
  };
  return resolve(*bundlePath) == resolve(helperApp);
}

// Anything unknown counts against the copy: no path, another path, no running version or no
// bundled version. launchIfNeeded() then treats it as stale and ends it.
bool MenubarHelperLauncher::isCurrent(const RunningHelperInstance& instance,
                                      const std::string& helperApp,
                                      const BundledVersionReader& bundledVersion,
                                      const RunningVersionReader& runningVersion) {
  if (!instance.bundlePath || !isOurs(instance.bundlePath, helperApp)) return false;
  const auto running = runningVersion(instance);
  if (!running) return false;
  const auto bundled = bundledVersion(helperApp);
  return bundled && *bundled == *running;
}

// Answers the question only; it ends and starts nothing. Without a helper program there is nothing
// to launch, and a single current copy is enough to say no.
bool MenubarHelperLauncher::shouldLaunch(const std::optional<std::string>& helperApp,
                                         const std::vector<RunningHelperInstance>& running,
                                         const BundledVersionReader& bundledVersion,
                                         const RunningVersionReader& runningVersion) {
  if (!helperApp) return false;
  for (const auto& instance : running) {
    if (isCurrent(instance, *helperApp, bundledVersion, runningVersion)) return false;
  }
  return true;
}

std::optional<double> MenubarHelperLauncher::processStartedAt(pid_t pid) {
  return processes_.startedAt(pid);
}

std::vector<MenubarHelperLauncher::RunningHelperInstance> MenubarHelperLauncher::runningHelpers() {
  std::vector<RunningHelperInstance> helpers;
  for (const auto& process : processes_.ownProcesses()) {
    // Only processes that pass both the name and the session test are listed, and launchIfNeeded()
    // and relaunch() signal no others.
    if (platform::baseName(process.executable) != kExecutableName) continue;
    if (!platform::inDesktopSession(process.pid, sessionBus_)) continue;
    // A copy whose program was deleted or replaced since it started belongs
    // to no installed helper: it is stale whatever its record says.
    helpers.push_back(
        {process.pid,
         process.executableDeleted ? std::nullopt : std::optional<std::string>(process.executable),
         process.startedAt});
  }
  return helpers;
}

void MenubarHelperLauncher::writeLaunchRecord(const HelperLaunchRecord& record) {
  const auto text = record.encode();
  if (text.empty()) return;
  // A failed store is only logged, as the helper is already running. With the default reader, the
  // next launchIfNeeded() finds no matching record and replaces that copy.
  if (auto stored = recordStore_.set(kLaunchRecordKey, json::JSONValue::string(text)); !stored) {
    log_("menubar helper launch record not stored: " + stored.error().toString());
  }
}

// Asks each copy to end with SIGTERM, then polls until they have gone or the timeout passes.
// Returns the pids still running, which launch() needs; nothing is killed by force.
std::set<pid_t> MenubarHelperLauncher::terminateAndWait(
    const std::vector<RunningHelperInstance>& copies, std::chrono::nanoseconds timeout) {
  if (copies.empty()) return {};
  for (const auto& copy : copies) {
    // A copy that has gone already needs nothing; the wait below sees it.
    (void)processes_.signal(copy.pid, copy.startedAt, SIGTERM);
  }
  const auto deadline = clock_.monotonicNow() + timeout;
  for (;;) {
    std::set<pid_t> running;
    for (const auto& copy : copies) {
      const auto startedAt = processes_.startedAt(copy.pid);
      // A pid that now has another start time belongs to a new process, so the old copy counts as
      // gone.
      if (startedAt && *startedAt == copy.startedAt) running.insert(copy.pid);
    }
    if (running.empty()) return running;
    // Tested after the scan, so copies that ended during the last sleep are still noticed before a
    // timeout is logged.
    if (clock_.monotonicNow() >= deadline) {
      log_("menubar helper termination timed out; proceeding anyway");
      return running;
    }
    // On the application's thread this can run slots in the middle of a launch, so they may call
    // back into this object before the wait ends.
    runPendingEvents();
    clock_.sleepFor(kTerminationPoll);
  }
}

// Shared end of the paths that start no process: logs the outcome, calls the completion if there
// is one and hands the outcome back.
LaunchOutcome MenubarHelperLauncher::report(LaunchOutcome outcome, const Completion& completion) {
  log_("menubar helper: " + outcome.logDescription());
  if (completion) completion(std::nullopt);
  return outcome;
}

LaunchOutcome MenubarHelperLauncher::launchIfNeeded(const std::string& helperApp,
                                                    BundledVersionReader bundledVersion,
                                                    RunningVersionReader runningVersion,
                                                    Completion completion) {
  // An empty reader selects the built-in one, so callers can supply their own version lookup.
  if (!bundledVersion) bundledVersion = [this](const std::string& p) { return bundleVersion(p); };
  if (!runningVersion) {
    runningVersion = [this](const RunningHelperInstance& i) {
      return defaultRunningVersionReader(i);
    };
  }
  // Checked before a copy is signalled, so a missing helper program leaves running copies alone.
  if (!launchableHelperApp(helperApp)) {
    return report(LaunchOutcome::helperMissing(helperApp), completion);
  }
  std::vector<RunningHelperInstance> stale;
  std::optional<RunningHelperInstance> current;
  for (const auto& instance : runningHelpers()) {
    if (isCurrent(instance, helperApp, bundledVersion, runningVersion)) {
      // The first current copy supplies the path for the outcome. Further current ones aren't
      // stale, so they keep running.
      if (!current) current = instance;
      continue;
    }
    log_(fmt::format("terminating stale menubar helper at {} pid={}",
                     instance.bundlePath.value_or("<unknown>"), instance.pid));
    stale.push_back(instance);
  }
  // Stale copies are ended even when a current one exists. Waiting before the launch keeps old and
  // new from overlapping, unless the timeout passes first.
  const auto surviving = terminateAndWait(stale, kTerminationWait);
  if (current) return report(LaunchOutcome::alreadyRunning(current->bundlePath), completion);
  return launch(helperApp, bundledVersion(helperApp), surviving, completion);
}

// Unlike launchIfNeeded(), this makes no version check: up-to-date copies are ended too, and a new
// one is started.
LaunchOutcome MenubarHelperLauncher::relaunch(const std::string& helperApp,
                                              BundledVersionReader bundledVersion,
                                              Completion completion) {
  if (!bundledVersion) bundledVersion = [this](const std::string& p) { return bundleVersion(p); };
  if (!launchableHelperApp(helperApp)) {
    return report(LaunchOutcome::helperMissing(helperApp), completion);
  }
  const auto running = runningHelpers();
  for (const auto& instance : running) {
    log_(fmt::format("relaunch: terminating menubar helper at {} pid={}",
                     instance.bundlePath.value_or("<unknown>"), instance.pid));
  }
  const auto surviving = terminateAndWait(running, kTerminationWait);
  return launch(helperApp, bundledVersion(helperApp), surviving, completion);
}

// Starts the helper detached and records it, so that a later launchIfNeeded() can recognize it as
// current. The completion gets the error if the start fails.
LaunchOutcome MenubarHelperLauncher::launch(const std::string& helperApp,
                                            const std::optional<std::string>& version,
                                            const std::set<pid_t>& survivingStalePids,
                                            const Completion& completion) {
  log_("launching menubar helper at " + helperApp);
  const auto pid = processes_.launchDetached(helperApp, {});
  if (!pid) {
    log_("menubar helper launch FAILED: " + pid.error().toString());
    if (completion) completion(pid.error());
    return LaunchOutcome::launched();
  }
  log_(fmt::format("menubar helper launched: pid={}", *pid));
  // A pid from this set belongs to an old copy that outlived its SIGTERM. Recording it with the
  // bundled version would make that old copy pass as current next time.
  if (survivingStalePids.contains(*pid)) {
    log_(fmt::format(
        "menubar helper launch returned a surviving stale pid={}; not recording a launch record",
        *pid));
  } else if (version) {
    // A helper that has already ended has no start time: nothing to record.
    if (const auto startedAt = processStartedAt(*pid)) {
      // The start time is read from the process table, the same source
      // defaultRunningVersionReader() compares against.
      writeLaunchRecord({*pid, *startedAt, *version});
    }
  }
  if (completion) completion(std::nullopt);
  return LaunchOutcome::launched();
}

}  // namespace klovi::app
