/*
 * Runs an external command-line program once per operation and turns its exit status, standard
 * output and standard error into typed results or errors. The public calls build an argument list
 * and go through runRaw, directly or by way of run, which starts the program under a time limit;
 * DeliveryPorcelain and DeliveryAnswers then interpret what came back. The calls share no result
 * with each other: the only things they leave on the object are the last standard error, guarded
 * by diagnosticsMu_, and background workers tied to one stop source.
 */
#include "klovi/app/delivery/delivery_client.h"

#include <fmt/format.h>

#include "env/script_run.h"
#include "env/thread_set.h"

namespace klovi::app {
namespace {

// An empty id counts as flag-shaped as well, so callers refuse it before any program starts: ""
// and "-x" give true, "a-b" gives false.
bool flagShaped(const std::string& id) { return id.empty() || id.starts_with('-'); }

}  // namespace

DeliveryClient::DeliveryClient(std::string cliBin, platform::FileSystem& fs,
                               platform::Environment& system, platform::Clock& clock)
    : cliBin_(std::move(cliBin)),
      fs_(fs),
      system_(system),
      clock_(clock),
      workers_(std::make_unique<internal::ThreadSet>()) {}

// The stop request comes first, so workers can see it through their tokens before the thread set
// goes away. Resetting the set here, in the body, destroys it while the other members still exist,
// whatever order they are declared in.
DeliveryClient::~DeliveryClient() {
  workersStop_.request_stop();
  workers_.reset();
}

// The workers take their tokens from the same source, so one stop request reaches them all.
// Stopping is cooperative: work has to look at its token.
void DeliveryClient::startWorker(std::function<void(std::stop_token)> work) {
  workers_->start([work = std::move(work), stop = workersStop_.get_token()] { work(stop); });
}

// Returns a copy made under the lock. With overlapping calls it belongs to whichever run stored it
// last, so it can't be matched to one particular call.
std::optional<std::string> DeliveryClient::diagnosticStderr() {
  std::lock_guard lock(diagnosticsMu_);
  return diagnosticStderr_;
}

std::expected<DeliveryClient::RawAnswer, DeliveryClientError> DeliveryClient::runRaw(
    const std::vector<std::string>& arguments, const std::string& input, const Env& env,
    std::stop_token stop) {
  // Checked on each run, so a program that appears or disappears later is noticed by the next
  // call. A run that can't be started gives the same error.
  if (!internal::ScriptRun::isExecutable(fs_, cliBin_)) {
    return std::unexpected(DeliveryClientError::unavailable(cliBin_));
  }
  internal::ScriptRun::Request request;
  request.path = cliBin_;
  request.arguments = arguments;
  request.overlay = env;
  request.input = input;
  request.timeoutSeconds = timeout;
  request.onStop = internal::ScriptRun::OnStop::giveUp;
  auto outcome = internal::ScriptRun::run(request, system_, clock_, stop);
  if (!outcome) return std::unexpected(DeliveryClientError::unavailable(cliBin_));
  {
    // Stored before the time-limit check, so a run that timed out leaves its standard error behind
    // too. It must also be copied before the answer moves the string out below.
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
    // Status 0 with unfinished pipes still counts as timed out, since the output may be cut short.
    // So does status 3 reached just as the limit passed: its status is dropped.
    if (!cleanExit) return std::unexpected(DeliveryClientError::timedOut());
  }
  return RawAnswer{outcome->status, std::move(outcome->output), std::move(outcome->error)};
}

// For commands whose output is only of use after exit 0; other statuses become an error through
// exitFailure. Calls that must interpret the status themselves use runRaw.
std::expected<std::string, DeliveryClientError> DeliveryClient::run(
    const std::vector<std::string>& arguments, const std::string& input, const Env& env,
    std::stop_token stop) {
  auto answer = runRaw(arguments, input, env, stop);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 0) return std::move(answer->output);
  return std::unexpected(exitFailure(*answer));
}

// The class named in the program's own output wins, and the exit status supplies one only when
// that is empty. With status 2 and nothing on standard error the message becomes "klovi exited 2".
DeliveryClientError DeliveryClient::exitFailure(const RawAnswer& answer) {
  const DeliveryPorcelain line = DeliveryPorcelain::parse(answer.output);
  std::string errorClass = line.errorClass.empty()
                               ? std::string(DeliveryAnswers::exitStatusClass(answer.status))
                               : line.errorClass;
  // This run's own standard error, never another call's.
  std::string message =
      answer.error.empty() ? fmt::format("klovi exited {}", answer.status) : answer.error;
  return DeliveryClientError::failed(std::move(errorClass), answer.status, std::move(message));
}

std::expected<void, DeliveryClientError> DeliveryClient::createArtifact(
    const std::string& id, const std::string& kind, const std::string& markdown,
    const std::string& title, std::optional<std::int64_t> capturedAt, const Env& env,
    std::stop_token stop) {
  // Id, kind and title are joined to their flags with "=", so a value that starts with "-" stays a
  // value. The note's text travels as the run's input rather than as an argument.
  std::vector<std::string> arguments = {"artifact",         "create",     "--id=" + id,
                                        "--kind=" + kind,   "--markdown", "-",
                                        "--title=" + title, "--id-only"};
  if (capturedAt) arguments.push_back(fmt::format("--captured-at={}", *capturedAt));
  auto answer = runRaw(arguments, markdown, env, stop);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 0) return std::unexpected(exitFailure(*answer));
  // Exit 0 alone does not show the note stored: the program names the id
  // it stored the note under, and only that id is the caller's.
  return DeliveryAnswers::createdId(answer->output, id, answer->error);
}

std::expected<DeliveryPorcelain, DeliveryClientError> DeliveryClient::deliver(
    const std::string& artifactId, const std::string& operation, const std::string& targetNote,
    const std::optional<std::string>& to, bool acceptDeduped, const Env& env,
    std::stop_token stop) {
  // The id is an argument of its own, but one that starts with "-" would
  // be read as a flag.
  if (flagShaped(artifactId)) {
    // Status 0 here doesn't mean success: no program ran, so there is no exit status to report.
    return std::unexpected(DeliveryClientError::failed(
        "config", 0, "refusing a flag-shaped artifact id: '" + artifactId + "'"));
  }
  std::vector<std::string> arguments = {"deliver", artifactId, "--operation=" + operation,
                                        "--target-note=" + targetNote, "--porcelain"};
  // An empty destination is treated like a missing one, and the flag is left out.
  if (to && !to->empty()) arguments.push_back("--to=" + *to);
  auto output = run(arguments, {}, env, stop);
  if (!output) return std::unexpected(output.error());
  // Exit 0 doesn't settle it: the parsed line is still held against the requested operation and
  // artifact id, and this step can return an error of its own.
  return DeliveryAnswers::delivered(DeliveryPorcelain::parse(*output), operation, artifactId,
                                    acceptDeduped);
}

std::expected<DestinationsListing, DeliveryClientError> DeliveryClient::destinationsList(
    const Env& env, std::stop_token stop) {
  // Uses runRaw so that a non-zero status reaches DeliveryAnswers together with both outputs.
  // openNote and failedDeliveries do the same.
  auto answer = runRaw({"destinations", "list", "--json"}, {}, env, stop);
  if (!answer) return std::unexpected(answer.error());
  return DeliveryAnswers::destinations(answer->status, answer->output, answer->error);
}

std::expected<DeliveryOpenAction, DeliveryClientError> DeliveryClient::openNote(
    const std::string& receiptId, const Env& env, std::stop_token stop) {
  // The receipt id is a bare argument, so a value such as "--json" would otherwise be taken for a
  // flag.
  if (flagShaped(receiptId)) {
    return std::unexpected(DeliveryClientError::failed(
        "config", 0, "refusing a flag-shaped receipt id: '" + receiptId + "'"));
  }
  auto answer = runRaw({"delivery", "open", receiptId, "--json"}, {}, env, stop);
  if (!answer) return std::unexpected(answer.error());
  return DeliveryAnswers::openAction(answer->status, answer->output, answer->error);
}

std::expected<OutboxListing, DeliveryClientError> DeliveryClient::failedDeliveries(
    const Env& env, std::stop_token stop) {
  auto answer = runRaw({"deliveries", "list", "--failed", "--json"}, {}, env, stop);
  if (!answer) return std::unexpected(answer.error());
  return DeliveryAnswers::outboxListing(answer->status, answer->output, answer->error);
}

std::expected<std::set<std::string>, DeliveryClientError> DeliveryClient::outboxProfileIds(
    const Env& env, std::stop_token stop) {
  // A failed listing is passed on as an error, so callers can tell it from an outbox with no
  // profiles.
  auto listing = failedDeliveries(env, stop);
  if (!listing) return std::unexpected(listing.error());
  return DeliveryAnswers::outboxProfileIds(*listing);
}

}  // namespace klovi::app
