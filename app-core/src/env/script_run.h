// internal::ScriptRun: one run of a helper program that the application
// asks for an answer (the recorder scripts, the delivery program): spawned
// with no standard input to speak of, its output and error collected under
// caps, bounded by a time limit on the caller's clock, killed when it
// overruns (with its process group: what it started goes too, and lets go
// of the pipes). The clients decide what the outcome means.
//
// Threading: run() blocks the calling thread (never the main thread) until
// the child has ended or been killed, and the pipes have closed or their
// grace has passed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app::internal {

struct ScriptRun {
  // What the caller's stop request does: nothing until the limit
  // (ride it out), or kill the child at once (give up).
  enum class OnStop { rideOut, giveUp };

  struct Request {
    std::string path;
    std::vector<std::string> arguments;
    // Laid over the application's environment (`system`'s variables).
    std::map<std::string, std::string> overlay;
    // Written to the child's standard input, which then reads end of file.
    std::string input;
    double timeoutSeconds = 0;
    std::size_t outputCap = 65536;
    std::size_t errorCap = 16384;
    // How long the pipes may stay open after the child ended (a process
    // the child started may hold them: one it left behind when it ended by
    // itself, or one that left its group).
    double drainGraceSeconds = 2;
    OnStop onStop = OnStop::rideOut;
  };

  struct Outcome {
    bool killed = false;  // this run sent SIGKILL
    bool exited = false;  // the exit was recorded (after a kill: within the grace)
    platform::ChildProcessHandle::TerminationReason reason =
        platform::ChildProcessHandle::TerminationReason::exit;
    int status = 0;              // exit code, or the number of the signal
    bool pipesFinished = false;  // both pipes reached their end within the grace
    bool outputAtEnd = false;    // standard output reached end of file
    std::string output;          // UTF-8 with invalid sequences replaced, untrimmed
    std::string error;           // the same, trimmed of white space at both ends
  };

  // Whether `path` names an executable regular file (links followed).
  static bool isExecutable(platform::FileSystem& fs, const std::string& path);

  // Runs `request`. None when the program cannot be spawned (the cause is
  // not kept). The child is released (killed if still running) on return.
  static std::optional<Outcome> run(const Request& request, platform::Environment& system,
                                    platform::Clock& clock, std::stop_token stop);
};

// Trims spaces, tabs, CR and LF (and other ASCII white space) at both ends.
std::string trimmedWhitespace(std::string_view text);

}  // namespace klovi::app::internal
