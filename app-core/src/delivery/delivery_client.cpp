#include "klovi/app/delivery/delivery_client.h"

#include "env/script_run.h"

namespace klovi::app {

DeliveryClient::DeliveryClient(std::string cliBin, platform::FileSystem& fs,
                               platform::Environment& system, platform::Clock& clock)
    : cliBin_(std::move(cliBin)), fs_(fs), system_(system), clock_(clock) {}

std::optional<std::string> DeliveryClient::diagnosticStderr() {
  std::lock_guard lock(diagnosticsMu_);
  return diagnosticStderr_;
}

std::expected<DeliveryClient::RawAnswer, DeliveryClientError> DeliveryClient::runRaw(
    const std::vector<std::string>& arguments, const Env& env, std::stop_token stop) {
  if (!internal::ScriptRun::isExecutable(fs_, cliBin_)) {
    return std::unexpected(DeliveryClientError::unavailable(cliBin_));
  }
  internal::ScriptRun::Request request;
  request.path = cliBin_;
  request.arguments = arguments;
  request.overlay = env;
  request.timeoutSeconds = timeout;
  request.onStop = internal::ScriptRun::OnStop::giveUp;
  auto outcome = internal::ScriptRun::run(request, system_, clock_, stop);
  if (!outcome) return std::unexpected(DeliveryClientError::unavailable(cliBin_));
  {
    std::lock_guard lock(diagnosticsMu_);
    diagnosticStderr_ = outcome->error;
  }
  if (outcome->killed) {
    // Only a program found to have finished cleanly just as the limit
    // passed keeps its answer.
    const bool cleanExit =
        outcome->exited && outcome->pipesFinished && outcome->outputAtEnd &&
        outcome->reason == platform::ChildProcessHandle::TerminationReason::exit &&
        outcome->status == 0;
    if (!cleanExit) return std::unexpected(DeliveryClientError::timedOut());
  }
  return RawAnswer{outcome->status, std::move(outcome->output)};
}

std::expected<DestinationsListing, DeliveryClientError> DeliveryClient::destinationsList(
    const Env& env, std::stop_token stop) {
  auto answer = runRaw({"destinations", "list", "--json"}, env, stop);
  if (!answer) return std::unexpected(answer.error());
  return DeliveryAnswers::destinations(answer->status, answer->output);
}

std::expected<DeliveryOpenAction, DeliveryClientError> DeliveryClient::openNote(
    const std::string& receiptId, const Env& env, std::stop_token stop) {
  if (receiptId.empty() || receiptId.starts_with('-')) {
    return std::unexpected(DeliveryClientError::failed(
        "config", 0, "refusing a flag-shaped receipt id: '" + receiptId + "'"));
  }
  auto answer = runRaw({"delivery", "open", receiptId, "--json"}, env, stop);
  if (!answer) return std::unexpected(answer.error());
  return DeliveryAnswers::openAction(answer->status, answer->output);
}

}  // namespace klovi::app
