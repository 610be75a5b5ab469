// voice::QuickNoteCaptureDeps: the process operations through which the
// quick-note capture touches processes, replaceable so tests can steer them.
// live() answers from the process table (/proc): a zombie is not alive, and
// a recorder whose program file was replaced (" (deleted)") is still the
// recorder. Signals from live() reach only the process that holds the pid
// when asked, by its start time.
//
// live()'s launcher stands in for `open -n -a APP --args WORDS`: APP is
// started detached with WORDS, in a session of its own, its descriptors 0,
// 1 and 2 on /dev/null and none of ours beside them (every descriptor this
// process holds is close-on-exec), and reaped when it ends; the answer is 0
// once it runs, -1 when it cannot be started or the words are not that form.
// Registering the program again is a no-op on this system (answers 0).
// Exit watches wait on a pidfd (platform::watchProcessExit).
//
// Threading: the live operations may be called from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/process_table.h"
#include "klovi/voice/quick_notes/process_exit_watch.h"

namespace klovi::voice {

enum class ProcessLiveness { running, exited, unknown };

struct QuickNoteCaptureDeps {
  // Runs the launcher with `arguments` and waits for it; its exit status, -1
  // when it cannot be started.
  std::function<int(const std::vector<std::string>&)> runOpen;
  // Registers the program at `path` again and waits; the exit status.
  std::function<int(const std::string&)> runLsregister;
  // Whether `pid` still runs; absent: running when processAlive, else exited.
  std::function<ProcessLiveness(pid_t)> processLiveness;
  // Calls `onExit` once, on a thread of the watch's own, when `pid` ends
  // (at once when it has already); absent: a watch that never calls back.
  std::function<std::shared_ptr<ProcessExitWatch>(pid_t, std::function<void()>)> watchProcessExit;
  // Whether `pid` names a live process (not a zombie).
  std::function<bool(pid_t)> processAlive;
  // Whether `pid`'s program is klovi-recorder (last path component exactly
  // that, or the capture engine it becomes); false when it cannot be read.
  std::function<bool(pid_t)> looksLikeRecorder;
  // Sends a signal; the outcome is not reported.
  std::function<void(pid_t, int)> sendSignal;
  // The process's start time in seconds since 1970; none when unknown.
  std::function<std::optional<double>(pid_t)> processStartedAt;

  // The operations over `table`, which must outlive every copy. The
  // recorder runs with this process's environment, or with
  // `recorderEnvironment` as its whole environment when given.
  static QuickNoteCaptureDeps live(
      platform::ProcessTable& table,
      std::optional<std::map<std::string, std::string>> recorderEnvironment = std::nullopt);

  // processLiveness, or its stand-in when absent.
  ProcessLiveness liveness(pid_t pid) const;
  // watchProcessExit, or ProcessExitWatch::noop() when absent.
  std::shared_ptr<ProcessExitWatch> watchExit(pid_t pid, std::function<void()> onExit) const;
};

// The recorder program's file name.
inline constexpr const char* kRecorderProgram = "klovi-recorder";
// The capture engine klovi-recorder becomes (the same process, by exec) for
// every recording mode: a recording recorder runs under this name.
inline constexpr const char* kRecorderCaptureProgram = "klovi-recorder-capture";

}  // namespace klovi::voice
