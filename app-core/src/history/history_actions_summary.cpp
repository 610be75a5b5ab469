// HistoryActions: the retry of a failed summary through the bundle's
// klovi-retry-summary.
#include "history/history_child_run.h"
#include "history/log_tee_state.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

constexpr std::size_t kRetryOutputCap = 16384;

bool unusableArgument(const std::string& value) { return value.empty() || value.front() == '-'; }

}  // namespace

SummaryRetryOutcome HistoryActions::retrySummary(const std::string& sidecarPath,
                                                 const std::optional<std::string>& note) const {
  if (unusableArgument(sidecarPath) || (note && unusableArgument(*note))) {
    return SummaryRetryOutcome::failed(SummaryRetryFailure::unavailable);
  }
  std::vector<std::string> arguments = {"--run", sidecarPath};
  if (note) {
    arguments.push_back("--note");
    arguments.push_back(*note);
  }
  auto log = transcribeLogHandle(sys_.fs, env_.stateDir);
  internal::LogTeeState tee;
  internal::HistoryChildRun::Request request;
  request.executable = env_.repoRoot + "/bin/klovi-retry-summary";
  request.arguments = std::move(arguments);
  request.environment = childEnvironment();
  request.inheritStandardInput = true;
  request.output = internal::HistoryChildRun::Capture{kRetryOutputCap, true};
  request.error = internal::HistoryChildRun::Capture{kRetryOutputCap, true};
  request.log = log.get();
  request.logOutput = true;
  request.logError = true;
  request.tee = &tee;
  // No stop token: a retry that has started rewrites the note; it runs to
  // its end.
  auto outcome = internal::HistoryChildRun::run(request, sys_.clock, {});
  if (!outcome) return SummaryRetryOutcome::failed(SummaryRetryFailure::couldNotStart);
  if (outcome->exitedZero()) return SummaryRetryOutcome::landed();
  const bool logAvailable = log != nullptr && !tee.didFail();
  // A child killed by a signal reports the signal's number, never 64 by
  // accident of numbering: it counts as a failure that did not complete.
  const int status = outcome->reason == platform::ChildProcessHandle::TerminationReason::exit
                         ? outcome->status
                         : -1;
  return SummaryRetryOutcome::failed(
      SummaryRetryFailure::classify(status, platform::unicode::repairedUtf8(outcome->output),
                                    platform::unicode::repairedUtf8(outcome->error), logAvailable));
}

}  // namespace klovi::app
