/*
 * Launches the start and stop scripts one at a time and reports how each ended. run() spawns the
 * child and sets role_, which makes further launches busy until the script completes or has hung
 * for kInFlightRelease. Exit and end of output arrive on the platform's threads and are posted
 * through a Mailbox to the object's own thread, where onExited(), onDrained() and checkDeadlines()
 * lead to a single complete(). generation_ numbers the launches, so that a late script cannot
 * release the role of a newer one.
 */
#include "klovi/menubar/recorder_scripts.h"

#include <mutex>

#include "klovi/menubar/script_diagnostic.h"
#include "klovi/menubar/state_directory.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/pipe.h"
#include "klovi/platform/unicode.h"

namespace klovi::menubar {
namespace {

using Stdio = platform::ChildProcessHandle::Stdio;

// Where the platform's threads post their news: the object while it lives,
// nothing once it is gone (a script left running outlives the helper's
// objects, and its exit is still reported then).
struct Mailbox {
  // Guards owner. post() holds it while queuing, so once the destructor has set owner to null
  // under the same lock, no further event can be queued for the dying object.
  std::mutex mu;
  QObject* owner = nullptr;

  void post(std::function<void()> event) {
    std::lock_guard lock(mu);
    if (owner != nullptr) QMetaObject::invokeMethod(owner, std::move(event), Qt::QueuedConnection);
  }
};

}  // namespace

// One launched script, kept in runs_ until complete() removes it. The flags are changed only on
// the object's thread, by the handlers and checkDeadlines(), and so need no lock.
struct RecorderScripts::Run {
  std::int64_t generation = 0;
  RecorderScriptRole role = RecorderScriptRole::start;
  std::string name;
  std::shared_ptr<platform::ChildProcessHandle> child;
  std::shared_ptr<platform::CappedBuffer> output;
  std::unique_ptr<platform::BoundedPipeDrain> drain;
  std::shared_ptr<Mailbox> mailbox;
  std::chrono::system_clock::time_point launchedAt;
  // Set when the script exits before its output has ended; from this time on completion no longer
  // waits for the pipe.
  std::optional<std::chrono::system_clock::time_point> pipeDeadline;
  bool exited = false;
  bool drained = false;
  // The script overran kInFlightRelease and gave up role_; it stays in runs_, so its end is still
  // reported.
  bool released = false;
  bool completed = false;
};

RecorderScripts::RecorderScripts(Setup setup) : setup_(std::move(setup)) {}

RecorderScripts::~RecorderScripts() {
  for (const auto& run : runs_) {
    {
      std::lock_guard lock(run->mailbox->mu);
      run->mailbox->owner = nullptr;
    }
    // A script the helper started is never cut short by the helper's end.
    if (!run->exited) run->child->release(false);
  }
}

// Returns the first candidate that is a regular, executable file. The wrapper in the user's
// .local/bin wins over the two bundled copies, and none means no candidate qualified.
std::optional<std::string> RecorderScripts::resolve(std::string_view wrapper,
                                                    std::string_view bundled) {
  const std::string candidates[] = {
      StateDirectory::home(setup_.env) + "/.local/bin/" + std::string(wrapper),
      setup_.resourceRoot + "/bin/" + std::string(bundled),
      setup_.installResourceRoot + "/bin/" + std::string(bundled),
  };
  for (const auto& candidate : candidates) {
    const auto status = setup_.fs.stat(candidate);
    if (status && status->isRegular() &&
        setup_.fs.checkAccess(candidate, {.execute = true}).has_value()) {
      return candidate;
    }
  }
  return std::nullopt;
}

RecorderScriptLaunch RecorderScripts::start(const std::string& templateId) {
  return run(resolve(kStartName, "record-start"), kStartName, RecorderScriptRole::start,
             {{"KLOVI_TEMPLATE_ID", templateId}});
}

RecorderScriptLaunch RecorderScripts::stop() {
  return run(resolve(kStopName, "record-stop"), kStopName, RecorderScriptRole::stop);
}

RecorderScriptLaunch RecorderScripts::run(const std::optional<std::string>& path,
                                          std::string_view name, RecorderScriptRole role,
                                          const std::map<std::string, std::string>& extraEnv) {
  // Tested before the busy check, so a missing script is reported even while another one is in
  // flight.
  if (!path) {
    setup_.alerts.show(Alerts::Style::warning, std::string(name) + " not found",
                       "Reinstall Klovi to restore it.");
    return RecorderScriptLaunch::failed();
  }
  // A refusal tells the caller which role is in flight and shows no alert.
  if (role_) return RecorderScriptLaunch::busy(*role_);
  const std::int64_t generation = ++generation_;
  // The helper's own environment (the seam's, which is the process's), an
  // extra entry replacing an inherited one; nothing else is added or taken.
  std::map<std::string, std::string> environment = setup_.env.variables();
  for (const auto& [key, value] : extraEnv) environment[key] = value;
  auto pipe = platform::Pipe::create();
  // A pipe that could not be created takes the same path as a failed spawn, with its own error in
  // the alert. Both outputs of the child go to the one pipe, so complete() searches them together.
  std::expected<std::shared_ptr<platform::ChildProcessHandle>, platform::Error> child =
      pipe ? platform::ChildProcessHandle::spawn(*path, {}, environment, Stdio::inherit(),
                                                 Stdio::pipe(*pipe), Stdio::pipe(*pipe))
           : std::unexpected(pipe.error());
  if (!child) {
    setup_.alerts.show(Alerts::Style::warning, "Failed to run " + std::string(name),
                       child.error().toString());
    return RecorderScriptLaunch::failed();
  }
  // Set only after a successful spawn; a failed launch must not leave the object busy.
  role_ = role;
  auto run = std::make_shared<Run>();
  run->generation = generation;
  run->role = role;
  run->name = std::string(name);
  run->child = std::move(*child);
  run->output = std::make_shared<platform::CappedBuffer>(kOutputCap, false);
  run->mailbox = std::make_shared<Mailbox>();
  run->mailbox->owner = this;
  run->launchedAt = setup_.clock.now();
  runs_.push_back(run);
  // The callbacks hold the run weakly, since the run itself owns the drain and the child they are
  // given to. The mailbox is held strongly because they may fire after the object is gone.
  const std::weak_ptr<Run> weak = run;
  const auto mailbox = run->mailbox;
  run->drain = platform::BoundedPipeDrain::start(std::move(pipe->read), run->output, nullptr,
                                                 [this, weak, mailbox] {
                                                   mailbox->post([this, weak] {
                                                     if (auto alive = weak.lock()) onDrained(alive);
                                                   });
                                                 });
  run->child->whenExited([this, weak, mailbox] {
    mailbox->post([this, weak] {
      if (auto alive = weak.lock()) onExited(alive);
    });
  });
  QTimer::singleShot(kRefreshAfterLaunch, this, [this] { setup_.refresh(); });
  // Checks for a hang once the release time has passed.
  armTimer(kInFlightRelease);
  return RecorderScriptLaunch::spawned();
}

// Exit and end of output may come in either order, and whichever comes second completes the run.
// The exit alone is not enough, as the last lines of a diagnostic may still be in the pipe.
void RecorderScripts::onExited(const std::shared_ptr<Run>& run) {
  run->exited = true;
  if (run->drained) {
    complete(run);
    return;
  }
  // A grandchild that kept the pipe open must not hold the completion.
  run->pipeDeadline = setup_.clock.now() + kPipeGrace;
  armTimer(kPipeGrace);
}

void RecorderScripts::onDrained(const std::shared_ptr<Run>& run) {
  run->drained = true;
  if (run->exited) complete(run);
}

void RecorderScripts::checkDeadlines() {
  const auto now = setup_.clock.now();
  // A copy, because complete() removes the run from runs_ during the loop.
  const auto runs = runs_;
  for (const auto& run : runs) {
    if (run->exited && !run->completed && run->pipeDeadline && now >= *run->pipeDeadline) {
      // Only the newest launch can hold role_, so an older hung run has nothing to release.
      complete(run);
    } else if (!run->exited && !run->released && role_ && run->generation == generation_ &&
               now - run->launchedAt >= kInFlightRelease) {
      // A hung script stops blocking new launches; it is left to run.
      run->released = true;
      role_.reset();
      setup_.refresh();
    }
  }
}

// Must be called after the exit, as it reads the exit status, and with a reference the caller
// keeps alive, since the run leaves runs_ here. Repeated calls do nothing.
void RecorderScripts::complete(const std::shared_ptr<Run>& run) {
  if (run->completed) return;
  run->completed = true;
  runs_.remove(run);
  const int status = run->child->exitStatus();
  const std::string output = platform::unicode::repairedUtf8(run->output->data());
  // If run 1 hung and was released and run 2 has since started, the end of run 1 finds 1 against 2
  // and leaves the role of run 2 in place.
  if (run->generation == generation_) {
    role_.reset();
    setup_.refresh();
  }
  // A late completion still tells of its failure.
  if (status != 0) {
    // A failure line is preferred to a warning line; with neither, the alert falls back to the
    // script's name and exit status.
    std::string informative = scriptDiagnostic(output, kFailureMarker)
                                  .value_or(scriptDiagnostic(output, kWarningMarker).value_or(""));
    if (informative.empty()) {
      informative =
          run->name + " exited " + std::to_string(status) + ". See the transcription log.";
    }
    setup_.alerts.show(Alerts::Style::warning, run->name + " failed", informative);
  } else if (const auto warning = scriptDiagnostic(output, kWarningMarker)) {
    setup_.alerts.show(Alerts::Style::informational, run->name, *warning);
  }
}

void RecorderScripts::armTimer(std::chrono::steady_clock::duration after) {
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(after), this,
                     [this] { checkDeadlines(); });
}

}  // namespace klovi::menubar
