/*
 * Makes a short test recording with the recorder app and hands back the path of its log, leaving
 * the verdict on permissions to whoever reads it. runProbe first refuses if another capture is
 * live, then starts the recorder in a fresh temporary folder, waits for its pid and its ready
 * line, plays a sound and stops it. A cancelled run stops the recorder through the child handle, a
 * completed one through the pid it wrote. When a log path is returned the folder stays, because
 * the log lies in it; the error returns after its creation remove it.
 */
#include "klovi/app/onboarding/recorder_permission_probe.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "env/script_run.h"
#include "klovi/app/meeting/meeting_detector.h"
#include "klovi/app/recording/status_readers.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/file_util.h"
#include "onboarding/permission_test_folder.h"

namespace klovi::app {
namespace {

using Kind = PermissionProbeError::Kind;
using Stdio = platform::ChildProcessHandle::Stdio;

// A log larger than this is not a test capture's.
constexpr std::size_t kMaxLogBytes = 4 << 20;
constexpr int kTailLines = 10;

PermissionProbeError failure(Kind kind, std::string detail = {}) {
  return PermissionProbeError{kind, std::move(detail)};
}

// The whole trimmed text must be a number that fits: "123\n" gives 123, while "", "12a" and an
// overflowing number give nullopt. The sign is not checked here; looksLikeRecorder turns away a
// pid that is not above 0.
std::optional<pid_t> parsePid(const std::string& text) {
  const std::string trimmed = internal::trimmedWhitespace(text);
  std::int32_t pid = 0;
  const char* end = trimmed.data() + trimmed.size();
  auto [at, ec] = std::from_chars(trimmed.data(), end, pid);
  if (trimmed.empty() || ec != std::errc() || at != end) return std::nullopt;
  return pid;
}

// All three streams go to the null device, so the child shares no terminal or pipe with the app.
// On failure the result is null and the reason goes into error, if one was passed.
std::shared_ptr<platform::ChildProcessHandle> spawnQuiet(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment, std::string* error = nullptr) {
  auto child =
      platform::ChildProcessHandle::spawn(program, arguments, environment, Stdio::nullDevice(),
                                          Stdio::nullDevice(), Stdio::nullDevice());
  if (!child) {
    if (error != nullptr) *error = child.error().toString();
    return nullptr;
  }
  return *child;
}

}  // namespace

// detail differs by kind: a path for recorderMissing, the tail of the log for neverWrotePid, an
// error text for launchFailed and folderFailed.
std::string PermissionProbeError::userText() const {
  switch (kind) {
    case Kind::recorderMissing:
      return "The recorder app is missing at " + detail + ". This install may be damaged.";
    case Kind::launchFailed:
      return "Couldn't launch the recorder: " + detail;
    case Kind::neverWrotePid:
      return "The recorder never started. Log tail:\n" + detail;
    case Kind::recordingInProgress:
      return "A recording is in progress. Stop it, then re-check permissions.";
    case Kind::quickNoteInProgress:
      return "A quick note is recording. Finish it, then re-check permissions.";
    case Kind::folderFailed:
      return detail;
    case Kind::cancelled:
      return "The permission check was cancelled.";
  }
  return detail;
}

RecorderPermissionProbe::RecorderPermissionProbe(
    AppEnvironment env, std::map<std::string, std::string> childEnvironment,
    platform::FileSystem& fs, platform::Clock& clock, platform::ProcessTable& processes,
    platform::Random& random, Params params)
    : env_(std::move(env)),
      childEnvironment_(std::move(childEnvironment)),
      fs_(fs),
      clock_(clock),
      processes_(processes),
      random_(random),
      params_(std::move(params)) {}

std::optional<std::string> RecorderPermissionProbe::soundFile() const {
  auto value = [&](const char* name) -> std::string {
    const auto it = childEnvironment_.find(name);
    return it != childEnvironment_.end() ? it->second : std::string();
  };
  std::vector<std::string> folders;
  if (std::string home = value("XDG_DATA_HOME"); !home.empty()) {
    folders.push_back(std::move(home));
  } else if (const std::string user = value("HOME"); !user.empty()) {
    folders.push_back(user + "/.local/share");
  }
  std::string dirs = value("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  // With "/a::b:/c" this adds /a and /c: the empty entry and the relative b are passed over. At
  // the last entry find returns npos, which min turns into the end of the text.
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    // A relative entry is not a data folder (XDG data folders are absolute
    // paths); the player would look for it in its own folder.
    if (end > start && dirs[start] == '/') folders.push_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& folder : folders) {
    for (const char* extension : {".oga", ".ogg", ".wav"}) {
      std::string path = folder + "/sounds/freedesktop/stereo/complete" + extension;
      if (auto found = fs_.stat(path); found && found->isRegular()) return path;
    }
  }
  return std::nullopt;
}

// Tries to take the lock itself, and only a refusal because someone else holds it counts as held.
// A missing file is created and found free; a file that cannot be opened also gives false.
bool RecorderPermissionProbe::captureLockHeld(platform::FileSystem& fs,
                                              const std::string& stateDir) {
  auto file = fs.open(stateDir + "/recording.lock",
                      {.read = true, .write = true, .create = true, .mode = 0644});
  if (!file) return false;
  auto locked = (*file)->tryLock();
  // The descriptor closes with the file, and a lock this look took with it.
  return !locked && locked.error().isWouldBlock();
}

// Guards against signalling a stranger whose process got a reused pid. A pid of 0 or below is
// refused because kill takes such values as process groups.
bool RecorderPermissionProbe::looksLikeRecorder(platform::ProcessTable& processes, pid_t pid) {
  if (pid <= 0) return false;
  for (const platform::ProcessInfo& info : processes.ownProcesses()) {
    if (info.pid == pid) return info.executable.find("klovi-recorder") != std::string::npos;
  }
  return false;
}

// A returned path does not mean that permissions are fine: it also comes back when the microphone
// was refused, the recorder ended early or the ready line never came.
std::expected<std::string, PermissionProbeError> RecorderPermissionProbe::runProbe(
    std::stop_token stop) {
  const std::string recorder = env_.recorderApp();
  if (!fs_.stat(recorder)) return std::unexpected(failure(Kind::recorderMissing, recorder));
  AppEnvironment::secureStateDir(env_.stateDir, fs_);
  const double now = platform::unixSecondsWithFraction(clock_.now());
  // These checks come before the folder is made and the recorder started, so a refusal leaves no
  // test files behind.
  if (readMeetingStarting(fs_, env_.stateDir, now, params_.meetingStartWindow) ||
      captureLockHeld(fs_, env_.stateDir)) {
    return std::unexpected(failure(Kind::recordingInProgress));
  }
  if (MeetingDetector::quickNoteCaptureIsLive(fs_, env_.stateDir)) {
    return std::unexpected(failure(Kind::quickNoteInProgress));
  }

  const auto tmp = childEnvironment_.find("TMPDIR");
  const std::string tmpDir =
      tmp != childEnvironment_.end() && !tmp->second.empty() ? tmp->second : "/tmp";
  // The UUID gives each run its own folder, so an old log or pid file cannot be mistaken for this
  // run's.
  const std::string folder = platform::joinPath(tmpDir, "klovi-permtest-" + random_.uuid());
  if (auto made = fs_.createDirectories(folder, 0700); !made) {
    return std::unexpected(failure(Kind::folderFailed, made.error().toString()));
  }
  const std::string logPath = folder + "/capture.log";
  const std::string pidPath = folder + "/capture.pid";
  auto readLog = [&]() -> std::optional<std::string> {
    auto text = platform::readFile(fs_, logPath, kMaxLogBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
  };

  std::string launchError;
  // Output, log and pid file share the folder, so removing it clears them together. The lock file
  // is the one captureLockHeld looks at, so the test and a real recording contend for the same
  // lock.
  auto child = spawnQuiet(recorder,
                          {"--output", folder + "/test.m4a", "--log", logPath, "--pidfile", pidPath,
                           "--lockfile", env_.stateDir + "/recording.lock"},
                          childEnvironment_, &launchError);
  if (!child) {
    PermissionTestFolder::remove(fs_, folder);
    return std::unexpected(failure(Kind::launchFailed, launchError));
  }
  // Whatever way the run ends, a recorder still going is left running and
  // reaped when it ends; only a cancelled run stops it through this handle.
  struct Release {
    std::shared_ptr<platform::ChildProcessHandle> child;
    ~Release() { child->release(/*killIfRunning=*/false); }
  } release{child};
  // So that the notification prompt may come up during the test.
  if (auto asker = spawnQuiet(recorder, {"--request-notif-auth"}, childEnvironment_)) {
    asker->release(/*killIfRunning=*/false);
  }

  // A cancelled check must not leave a test recording holding the lock.
  auto abandon = [&] {
    // stopChild returns once the child has ended, so the recorder is no longer writing when its
    // folder is removed.
    stopChild(*child);
    PermissionTestFolder::remove(fs_, folder);
    return std::unexpected(failure(Kind::cancelled));
  };

  std::optional<pid_t> pid;
  // Reads before it pauses, so a pid file that is already there costs no wait. Text that does not
  // parse yet counts as not written and is read again after the pause.
  for (int read = 0; read < params_.pidReads; ++read) {
    if (auto text = platform::readFile(fs_, pidPath, 64)) pid = parsePid(*text);
    if (pid) break;
    if (!clock_.waitFor(params_.pause, stop)) return abandon();
  }
  if (!pid) {
    // The log has to be read before the folder goes, since the tail shown to the user comes from
    // it.
    const auto log = readLog();
    const std::string tail = log ? PermissionTestFolder::tail(*log, kTailLines) : "(no log)";
    PermissionTestFolder::remove(fs_, folder);
    return std::unexpected(failure(Kind::neverWrotePid, tail));
  }

  const auto deadline =
      clock_.monotonicNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(params_.readinessTimeout));
  // The ready line is looked for first, so a log holding both messages goes on to the sound. A
  // refused microphone or an ended recorder returns at once, while running into the deadline still
  // goes on to the sound and the stop below.
  while (clock_.monotonicNow() < deadline) {
    const std::string log = readLog().value_or("");
    if (log.find("ready, pid=") != std::string::npos) break;
    if (log.find("mic not authorized") != std::string::npos || !processes_.startedAt(*pid)) {
      return logPath;
    }
    if (!clock_.waitFor(params_.pause, stop)) return abandon();
  }

  // The interval is waited out even without a sound or a player, so the recording keeps its
  // length: 3 plays with 2 seconds each give about 6 seconds.
  const std::optional<std::string> sound = soundFile();
  for (int play = 0; play < params_.soundPlays; ++play) {
    if (sound) {
      if (auto player = spawnQuiet(params_.player, {*sound}, childEnvironment_)) {
        player->release(/*killIfRunning=*/false);
      }
    }
    if (!clock_.waitFor(params_.soundInterval, stop)) return abandon();
  }
  stopRecorder(*pid);
  return logPath;
}

// Asks with SIGTERM, allows up to stopChecks pauses, then kills and waits until the child has
// ended. It uses sleepFor, which takes no stop token, so the cancellation that led here does not
// cut the grace period short.
void RecorderPermissionProbe::stopChild(platform::ChildProcessHandle& child) {
  (void)child.signal(SIGTERM);  // an ended child needs no stop
  for (int check = 0; check < params_.stopChecks && !child.checkExit(); ++check) {
    clock_.sleepFor(params_.pause);
  }
  if (child.checkExit()) return;
  (void)child.signal(SIGKILL);
  child.exitLatch().wait();
}

// Works on a pid read from a file, so it checks the executable first and ties each signal to the
// start time as well. Unlike stopChild its waits are bounded, and it may return with the process
// still there.
void RecorderPermissionProbe::stopRecorder(pid_t pid) {
  if (!looksLikeRecorder(processes_, pid)) return;
  const auto startedAt = processes_.startedAt(pid);
  if (!startedAt) return;
  (void)processes_.signal(pid, *startedAt, SIGTERM);  // an ended recorder needs no stop
  // The same pid with another start time is a different process, so the recorder counts as gone
  // once its number has been reused.
  auto alive = [&] {
    const auto now = processes_.startedAt(pid);
    return now && *now == *startedAt;
  };
  for (int check = 0; check < params_.stopChecks && alive(); ++check) {
    clock_.sleepFor(params_.pause);
  }
  // Looks at the executable again before the kill, as time has passed since the first look.
  if (!alive() || !looksLikeRecorder(processes_, pid)) return;
  (void)processes_.signal(pid, *startedAt, SIGKILL);  // gone meanwhile: nothing to kill
  // Answered only once the capture lock is free again.
  for (int check = 0; check < params_.stopChecks && alive(); ++check) {
    clock_.sleepFor(params_.pause);
  }
}

}  // namespace klovi::app
