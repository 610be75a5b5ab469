/*
 * Runs the history's delivery actions through the command-line program as a child process. Each
 * action first rejects an unusable id, then calls runCli(), which assembles the child's
 * environment, hands it the log file and reduces the run to whether it exited with zero. Retrying
 * and delivering a saved transcript run a recover pass first; acknowledging does not.
 */
#include "klovi/app/history/history_actions.h"

#include <utility>

#include "history/history_child_run.h"
#include "klovi/app/env/env_overlay.h"

namespace klovi::app {
namespace {

// An id or path that a program could take for one of its options.
bool unusableArgument(const std::string& value) { return value.empty() || value.front() == '-'; }

}  // namespace

// Null pointers ask for the default objects. Those are built from env_, as `env` has been moved
// from by then, so env_ must stay declared before the members that use it: members are initialised
// in declaration order.
HistoryActions::HistoryActions(AppEnvironment env, const platform::Services& sys,
                               library::RefusalLog& refusals,
                               std::shared_ptr<DeliveryClient> delivery,
                               std::shared_ptr<const AppleNotesResummarize> notesUpdate,
                               std::shared_ptr<const NotionResummarize> notionUpdate)
    : env_(std::move(env)),
      sys_(sys),
      refusals_(refusals),
      delivery_(delivery
                    ? std::move(delivery)
                    : std::make_shared<DeliveryClient>(env_.cliBin(), sys.fs, sys.env, sys.clock)),
      notesUpdate_(notesUpdate ? std::move(notesUpdate)
                               : std::make_shared<const AppleNotesResummarize>(
                                     env_, sys.env.variables(), sys, refusals)),
      notionUpdate_(notionUpdate ? std::move(notionUpdate)
                                 : std::make_shared<const NotionResummarize>(
                                       env_, sys.env.variables(), sys, refusals)) {}

std::unique_ptr<platform::File> HistoryActions::transcribeLogHandle(platform::FileSystem& fs,
                                                                    const std::string& stateDir) {
  // A symbolic link under this name is refused, and a named pipe can't block the open. The stat is
  // then made on the open handle, not the path, so the file checked is the one written to.
  auto file = fs.open(
      stateDir + "/transcribe.log",
      {.append = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0644});
  if (!file) return nullptr;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return nullptr;
  return std::move(*file);
}

std::map<std::string, std::string> HistoryActions::childEnvironment() const {
  return EnvOverlay::childEnvironment(sys_.fs, sys_.env, refusals_, env_.configEnvPath,
                                      env_.stateDir, sys_.env.variables());
}

bool HistoryActions::runCli(const std::vector<std::string>& arguments, std::stop_token stop) const {
  // A log that can't be opened does not stop the command; request.log is then null. The request
  // holds a bare pointer, so `log` has to live until run() returns.
  auto log = transcribeLogHandle(sys_.fs, env_.stateDir);
  internal::HistoryChildRun::Request request;
  request.executable = env_.cliBin();
  request.arguments = arguments;
  request.environment = childEnvironment();
  request.inheritStandardInput = true;
  request.log = log.get();
  auto outcome = internal::HistoryChildRun::run(request, sys_.clock, stop);
  // No outcome and a non-zero exit both give false, so callers can't tell them apart.
  return outcome && outcome->exitedZero();
}

bool HistoryActions::retryDelivery(const std::string& receiptId, std::stop_token stop) const {
  if (unusableArgument(receiptId)) return false;
  // A failed recover pass is no reason not to retry: the retry's own
  // status decides.
  (void)runCli({"delivery", "recover", "--porcelain"}, stop);
  // Both runs share the stop token, so a stop requested during the recover pass is already set
  // when this one begins.
  return runCli({"delivery", "retry", receiptId, "--porcelain"}, stop);
}

bool HistoryActions::ackDelivery(const std::string& receiptId, std::stop_token stop) const {
  if (unusableArgument(receiptId)) return false;
  return runCli({"delivery", "ack", receiptId, "--porcelain"}, stop);
}

bool HistoryActions::deliverSavedTranscript(const std::string& artifactId,
                                            std::stop_token stop) const {
  if (unusableArgument(artifactId)) return false;
  (void)runCli({"delivery", "recover", "--porcelain"}, stop);
  // As in retryDelivery(), the recover result is dropped and this exit status alone is the answer.
  return runCli({"deliver", artifactId, "--porcelain"}, stop);
}

}  // namespace klovi::app
