// app::internal::HistoryChildRun: one run of an outside program for the
// history actions: an explicit environment, standard input either the
// application's own or the null device, output and error either discarded
// or collected in capped buffers, the error output optionally copied chunk
// by chunk into an open log file (the tee's flags in a LogTeeState). The
// run waits for the child's exit without a limit unless one is given; a
// stop request, or an overrun limit, kills the child with SIGKILL. After
// the exit each pipe reader gets 2 s to reach its end, is then asked to
// stop and gets 0.25 s more, so a grandchild holding a pipe open never
// keeps the caller waiting.
//
// Threading: run() blocks the calling thread; the tee writes from the pipe
// reader's thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "history/log_tee_state.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file.h"

namespace klovi::app::internal {

struct HistoryChildRun {
  static constexpr double kDrainGraceSeconds = 2;
  static constexpr double kDrainStopSeconds = 0.25;

  struct Capture {
    std::size_t cap = 0;
    bool keepTail = false;
  };

  struct Request {
    std::string executable;
    std::vector<std::string> arguments;  // argv[1...]
    std::map<std::string, std::string> environment;
    bool inheritStandardInput = false;  // else the null device
    std::optional<Capture> output;      // none: the null device
    std::optional<Capture> error;       // none: not collected
    // Every chunk of the streams chosen is appended to `log`, raw, when
    // it is given; it must outlive run(). `tee` records how that went.
    platform::File* log = nullptr;
    bool logOutput = false;
    bool logError = true;
    LogTeeState* tee = nullptr;
    std::optional<double> timeoutSeconds;  // none: wait for the exit
  };

  struct Outcome {
    bool killed = false;  // this run sent SIGKILL (a stop or the limit)
    bool exited = false;
    platform::ChildProcessHandle::TerminationReason reason =
        platform::ChildProcessHandle::TerminationReason::exit;
    int status = -1;  // exit code, or signal number
    std::string output;
    bool outputOverflowed = false;
    bool outputAtEnd = false;  // the output pipe reached end of file
    std::string error;
    bool errorOverflowed = false;
    bool pipesFinished = false;

    bool exitedZero() const {
      return exited && !killed && reason == platform::ChildProcessHandle::TerminationReason::exit &&
             status == 0;
    }
  };

  // None when the program could not be started.
  static std::optional<Outcome> run(const Request& request, platform::Clock& clock,
                                    std::stop_token stop);
};

}  // namespace klovi::app::internal
