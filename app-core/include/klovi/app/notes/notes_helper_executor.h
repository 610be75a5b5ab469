// app::NotesHelperExecutor: the application's client of klovi-notes-helper.
// It starts the helper on first use (no arguments, standard input and output
// on two pipes, standard error on the null device, the application's
// environment as the platform reports it), keeps it between requests, sends
// one request at a time under one deadline per call (waiting for the slot,
// starting, writing and reading all count), reads each answer on a thread
// of its own, and kills and reaps the helper whenever an exchange leaves the
// stream in doubt. It never retries.
//
// Every fault it makes carries a reserved code: -60470 (busy), -60471 (main
// thread) and -60472 (helper unavailable) mean nothing ran in Notes; -60469
// (deadline) means the outcome is unknown. Faults the helper answers pass
// through unchanged.
//
// Threading: call() may come from any number of threads but the process's
// first one (refused there), and blocks until answered or the deadline.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/notes/apple_event_executor.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NotesHelperExecutor final : public AppleEventExecutor {
 public:
  static constexpr std::string_view helperExecutableName = "klovi-notes-helper";
  using Resolver = std::function<std::optional<std::string>()>;

  // `deadlineSeconds`: the budget of one call. `resolveHelper` is asked for
  // the helper's path before every start. `env` gives the helper's
  // environment; `env` and `clock` must outlive the executor.
  NotesHelperExecutor(double deadlineSeconds, Resolver resolveHelper, platform::Environment& env,
                      platform::Clock& clock);
  // Shuts down (see shutdown()).
  ~NotesHelperExecutor() override;
  NotesHelperExecutor(const NotesHelperExecutor&) = delete;
  NotesHelperExecutor& operator=(const NotesHelperExecutor&) = delete;

  [[nodiscard]] std::expected<AppleEventDescriptor, AppleEventFault> call(
      NotesAppleScript::Handler handler, const std::vector<std::string>& arguments) override;

  // Stops the executor for good, kills the helper and waits up to 2 seconds
  // for every helper to be reaped and every start to end: whether that
  // happened in time. Later calls fail with "Klovi is shutting down".
  bool shutdown();

  // The process id of the helper in use, if one runs; for diagnostics.
  std::optional<pid_t> helperPid();

  // Where the helper is. In an install (the program at `ownExecutable`
  // lies in <prefix>/bin or beside it with <prefix>/share/klovi as the
  // resource root): the resource root's bin/, then <prefix>/bin, each
  // accepted only as an executable file whose real path lies inside
  // <prefix>; the environment is not consulted. Elsewhere:
  // KLOVI_NOTES_HELPER of `env` when set and not empty (when it names an
  // executable file, else nothing), else the folder of `ownExecutable`.
  static std::optional<std::string> locateHelper(const std::map<std::string, std::string>& env,
                                                 const std::string& ownExecutable,
                                                 platform::FileSystem& fs);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace klovi::app
