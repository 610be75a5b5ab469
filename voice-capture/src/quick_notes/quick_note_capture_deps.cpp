/*
 * Launches the recorder and answers questions about processes by way of a process table, behind a
 * set of replaceable functions. live() fills in functions that keep a reference to the table, so
 * the table must outlive the returned object and its copies. Launch words arrive in the form of an
 * open command line and are taken apart before the table starts the program. The two const methods
 * at the end are what callers should use for liveness and exit watching, since they cope with
 * functions that were left unset.
 */
#include "klovi/voice/quick_notes/quick_note_capture_deps.h"

#include <filesystem>

#include "klovi/platform/process_exit_watch.h"

namespace klovi::voice {
namespace {

// Only the file name counts, not the folder the program runs from.
bool isRecorderName(const std::string& executable) {
  const std::string name = std::filesystem::path(executable).filename();
  return name == kRecorderProgram || name == kRecorderCaptureProgram;
}

// `-n -a APP --args WORDS...`: APP and WORDS; none for any other form.
std::optional<std::pair<std::string, std::vector<std::string>>> openWords(
    const std::vector<std::string>& arguments) {
  // With exactly four words the app is launched without arguments.
  if (arguments.size() < 4 || arguments[0] != "-n" || arguments[1] != "-a" ||
      arguments[3] != "--args") {
    return std::nullopt;
  }
  return std::pair{arguments[2], std::vector<std::string>(arguments.begin() + 4, arguments.end())};
}

}  // namespace

QuickNoteCaptureDeps QuickNoteCaptureDeps::live(
    platform::ProcessTable& table,
    std::optional<std::map<std::string, std::string>> recorderEnvironment) {
  QuickNoteCaptureDeps deps;
  deps.runOpen = [&table, recorderEnvironment](const std::vector<std::string>& arguments) {
    auto words = openWords(arguments);
    if (!words) return -1;
    auto launched = recorderEnvironment ? table.launchDetachedWith(words->first, words->second,
                                                                   *recorderEnvironment)
                                        : table.launchDetached(words->first, words->second);
    return launched.has_value() ? 0 : -1;
  };
  // Registers nothing. launchHardened merely logs this zero and makes its second attempt either
  // way.
  deps.runLsregister = [](const std::string&) { return 0; };
  deps.processAlive = [&table](pid_t pid) { return table.startedAt(pid).has_value(); };
  deps.processLiveness = [&table](pid_t pid) {
    if (pid <= 0) return ProcessLiveness::exited;
    // The table leaves out zombies, so a recorder that ended but is not yet
    // reaped counts as exited.
    return table.startedAt(pid) ? ProcessLiveness::running : ProcessLiveness::exited;
  };
  deps.looksLikeRecorder = [&table](pid_t pid) {
    if (pid <= 0) return false;
    // A pid that is not among the listed processes is no recorder, which keeps callers from
    // signalling it.
    for (const platform::ProcessInfo& info : table.ownProcesses()) {
      if (info.pid != pid) continue;
      return isRecorderName(info.executable);
    }
    return false;
  };
  deps.sendSignal = [&table](pid_t pid, int sig) {
    // By start time, so a pid recycled between the check and the signal is
    // never reached.
    const auto startedAt = table.startedAt(pid);
    if (!startedAt) return;
    (void)table.signal(pid, *startedAt, sig);  // a process gone meanwhile is no failure
  };
  deps.processStartedAt = [&table](pid_t pid) -> std::optional<double> {
    auto startedAt = table.startedAt(pid);
    // A start time of zero or less counts as unreadable, and arm refuses a recorder without one.
    if (startedAt && *startedAt > 0) return startedAt;
    return std::nullopt;
  };
  deps.watchProcessExit = [](pid_t pid, std::function<void()> onExit) {
    return std::make_shared<ProcessExitWatch>(platform::watchProcessExit(pid, std::move(onExit)));
  };
  return deps;
}

// processLiveness decides if it is set, otherwise processAlive does. With neither set, every pid
// counts as exited.
ProcessLiveness QuickNoteCaptureDeps::liveness(pid_t pid) const {
  if (processLiveness) return processLiveness(pid);
  if (pid <= 0) return ProcessLiveness::exited;
  return processAlive && processAlive(pid) ? ProcessLiveness::running : ProcessLiveness::exited;
}

std::shared_ptr<ProcessExitWatch> QuickNoteCaptureDeps::watchExit(
    pid_t pid, std::function<void()> onExit) const {
  // Here onExit is dropped and never called, so the exit has to be noticed through liveness.
  if (!watchProcessExit) return ProcessExitWatch::noop();
  return watchProcessExit(pid, std::move(onExit));
}

}  // namespace klovi::voice
