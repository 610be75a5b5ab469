// voice::QuickNoteCaptureDeps: the process operations through which the
// quick-note capture touches processes, replaceable so tests can steer them.
// live() answers from the process table (/proc): a zombie is not alive, and
// a recorder whose program file was replaced (" (deleted)") is still the
// recorder. Signals from live() reach only the process that holds the pid
// when asked, by its start time.
//
// Threading: the live operations may be called from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

#include "klovi/platform/process_table.h"

namespace klovi::voice {

struct QuickNoteCaptureDeps {
  // Whether `pid` names a live process (not a zombie).
  std::function<bool(pid_t)> processAlive;
  // Whether `pid`'s program is klovi-recorder (last path component exactly
  // that); false when it cannot be read.
  std::function<bool(pid_t)> looksLikeRecorder;
  // Sends a signal; the outcome is not reported.
  std::function<void(pid_t, int)> sendSignal;
  // The process's start time in seconds since 1970; none when unknown.
  std::function<std::optional<double>(pid_t)> processStartedAt;

  // The operations over `table`, which must outlive every copy.
  static QuickNoteCaptureDeps live(platform::ProcessTable& table);
};

// The recorder program's file name.
inline constexpr const char* kRecorderProgram = "klovi-recorder";

}  // namespace klovi::voice
