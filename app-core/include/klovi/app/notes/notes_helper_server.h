// app::NotesHelperServer: the whole work of klovi-notes-helper. It reads
// request frames on one descriptor, runs each named handler with the
// runner, and writes one answer frame per request on another, until the
// input ends, a request cannot be read (read error, oversize), an answer
// cannot be written within 60 seconds or encoded, or the parent process is
// gone. An undecodable request or an unknown handler is answered with a
// -60472 fault and serving goes on.
//
// The process that starts the helper names itself in the helper's
// environment (parentVariable): on this system an orphan is adopted by the
// nearest subreaper (a service manager, a container's init) as often as by
// process 1, so a parent id of 2 or more alone does not show that the
// process that started the helper is still there.
//
// Threading: serve() runs on the process's first thread (anywhere else it
// stops the process); with the parent watched, one more thread
// ("klovi-notes-helper.parent-watch") checks the parent once a second and
// ends the process with status 0 when it changed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes/notes_apple_script_runner.h"
#include "klovi/platform/clock.h"

namespace klovi::app {

struct NotesHelperServer {
  static constexpr std::chrono::seconds answerWriteLimit{60};
  static constexpr size_t parentWatchStack = 65'536;
  // The variable of the helper's environment that holds, in decimal, the
  // process id of the process that started it.
  static constexpr const char* parentVariable = "KLOVI_NOTES_HELPER_PARENT";

  // The process id `value` of parentVariable names: 1 to 10 ASCII digits,
  // above 1 and within a process id's range; none otherwise.
  static std::optional<pid_t> startedBy(std::string_view value);

  // Serves `input` and `output` (descriptors the caller keeps open) with
  // `runner`. With `watchesParent`: a parent id below 2, or one that is not
  // `starter` (the process that started this one, when known), ends the
  // process at once, before anything is read; otherwise the parent watch
  // starts. Blocks until serving is over.
  static void serve(int input, int output, NotesAppleScriptRunner& runner, bool watchesParent,
                    platform::Clock& clock, std::optional<pid_t> starter = std::nullopt);

  // The encoded answer frame to one request frame; none when the answer
  // cannot be encoded.
  static std::optional<std::string> respond(std::string_view frame, NotesAppleScriptRunner& runner);

  // Reads `currentParent()` every `interval` while it equals `original`;
  // then calls `leave` and returns.
  static void watchParent(std::chrono::nanoseconds interval, pid_t original,
                          const std::function<pid_t()>& currentParent,
                          const std::function<void()>& leave, platform::Clock& clock);
};

}  // namespace klovi::app
