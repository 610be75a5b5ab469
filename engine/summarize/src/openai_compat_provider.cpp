#include "klovi/summarize/openai_compat_provider.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "klovi/summarize/deadline_transport.h"
#include "klovi/summarize/http_classifier.h"
#include "klovi/summarize/internal/url_parts.h"
#include "klovi/summarize/reasoning_effort_memo.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/template_limits.h"

namespace klovi::summarize {
namespace {

// Without an explicit deadline, resends and the length retry reckon with
// this many seconds from the call's start.
constexpr double kDefaultDeadline = 600;

SummarizeOutcome transportFailure(const std::string& model, const TransportError& error) {
  return SummarizeOutcome::failure(model, HTTPClassifier::errorClass(error),
                                   FailureDetail::transport());
}

// Which answer is being evaluated: it decides the first step that applies.
enum class Stage { firstAttempt, withoutNone, withoutLow };

}  // namespace

bool OpenAICompatProvider::isAvailable(const EnvMap& env) const {
  return config_.isConfigured(env, *transport_);
}

SummarizeOutcome OpenAICompatProvider::summarize(
    std::string_view transcript, std::string_view system, std::int64_t maxTokens,
    const EnvMap& env, const std::optional<SummarizeOptions>& options) const {
  const double start = now_();
  const bool explicitDeadline =
      options && options->requestDeadline && *options->requestDeadline > 0;
  std::shared_ptr<const Transport> call = transport_;
  if (explicitDeadline) {
    call = std::make_shared<DeadlineTransport>(transport_, now_() + *options->requestDeadline,
                                               now_);
  }

  BuildRequestResult built = config_.buildRequest(env, *call);
  if (!built) {
    return SummarizeOutcome::failure(built.error().model, built.error().errorClass,
                                     FailureDetail::preflight());
  }
  const std::string& url = built->url;
  const auto& headers = built->headers;
  const std::string model =
      options && options->modelId && !options->modelId->empty() ? *options->modelId
                                                                : built->model;
  const std::string memoKey = ReasoningEffortMemo::key(url, model);
  const double deadline = explicitDeadline ? *options->requestDeadline : kDefaultDeadline;
  auto remaining = [&] { return deadline - (now_() - start); };

  const std::string name = config_.name;
  const std::string shownModel = templates::TemplateLimits::displaySafe(model, 64);
  auto logRefusal = [&] {
    log_(name + ": " + shownModel + " refused reasoning_effort; resending once without it");
  };

  bool effortNone = false;
  std::shared_ptr<ReasoningEffortMemo::Probe> probe;
  if (config_.sendsReasoningEffortNone) {
    double wait = remaining();
    if (!(wait >= 0)) wait = 0;  // negative or NaN
    ReasoningEffortMemo::Claim claim = ReasoningEffortMemo::acquire(memoKey, nullptr, wait, now_);
    switch (claim.kind) {
      case ReasoningEffortMemo::Claim::Kind::refused:
        break;
      case ReasoningEffortMemo::Claim::Kind::probe:
        probe = claim.probe;
        effortNone = true;
        break;
      case ReasoningEffortMemo::Claim::Kind::timedOut:
        return transportFailure(model, TransportError::timedOut());
      default:
        effortNone = true;
        break;
    }
  }
  // The probe ends with the first answer or error, on every path.
  auto finishProbe = [&] {
    if (probe) {
      probe->finish();
      probe.reset();
    }
  };

  const bool reasoning = OpenAICompatConfig::isReasoningModel(url, model);
  bool effortLow = reasoning;
  // A chat answer is not streamed: the server may stay silent for the whole
  // generation. The request's 60-second interval would cut any generation
  // that takes longer, so the idle limit of a send is the call's deadline.
  auto request = [&](std::int64_t tokens) {
    HTTPRequest r =
        makeRequest(url, headers, model, system, transcript, tokens, effortLow, effortNone);
    r.timeoutInterval = std::max(r.timeoutInterval, deadline);
    return r;
  };

  double attemptStart = now_();
  auto sent = explicitDeadline ? call->data(request(maxTokens), *options->requestDeadline)
                               : call->data(request(maxTokens));
  if (!sent) {
    finishProbe();
    return transportFailure(model, sent.error());
  }
  HTTPReply answer = std::move(*sent);

  // A resend within the time left when it was decided.
  auto resend = [&](double left) {
    attemptStart = now_();
    DeadlineTransport bounded(call, now_() + left, now_);
    return bounded.data(request(maxTokens));
  };

  Stage stage = Stage::firstAttempt;
  for (;;) {
    const int status = answer.response.status;
    if (stage == Stage::firstAttempt && effortNone && status == 400 &&
        ReasoningEffortMemo::mentionsReasoningParameter(answer.body)) {
      ReasoningEffortMemo::recordRefusal(memoKey);
      finishProbe();
      logRefusal();
      effortNone = false;
      if (const double left = remaining(); left > 0) {
        auto again = resend(left);
        if (!again) return transportFailure(model, again.error());
        answer = std::move(*again);
        stage = Stage::withoutNone;
        continue;
      }
    }
    finishProbe();
    if (stage != Stage::withoutLow && reasoning &&
        ReasoningEffortMemo::bodyRefusesReasoningEffort(status, answer.body)) {
      logRefusal();
      effortLow = false;
      if (const double left = remaining(); left > 0) {
        auto again = resend(left);
        if (!again) return transportFailure(model, again.error());
        answer = std::move(*again);
        stage = Stage::withoutLow;
        continue;
      }
    }
    break;
  }

  if (auto failed = HTTPClassifier::errorClass(answer.response.status)) {
    return SummarizeOutcome::failure(model, *failed,
                                     FailureDetail::httpStatus(answer.response.status));
  }
  const bool onOpenAIHost = [&] {
    const std::optional<std::string> host = internal::urlHost(url);
    return host && platform::unicode::lowercase(*host) == openAIAPIHost;
  }();
  const ChatReply reply = parseReply(answer.body, onOpenAIHost);
  const double attemptEnd = now_();
  if (!config_.reasoningRetryAllowance || reply.kind != ChatReply::Kind::reasoningOnly ||
      reply.finishReason != "length") {
    return outcome(reply, model);
  }

  // The length retry: one more request with a larger budget, only when at
  // least ten seconds, and at least as long as the last attempt took, remain.
  const std::int64_t allowance = *config_.reasoningRetryAllowance;
  const std::string spent = name + ": " + shownModel + " spent its whole " +
                            std::to_string(maxTokens) + "-token budget thinking and " +
                            "wrote no answer; ";
  const SummarizeOutcome exhausted =
      SummarizeOutcome::failure(model, ErrorClass::other, FailureDetail::reasoningExhausted());
  std::int64_t larger = 0;
  if (__builtin_add_overflow(maxTokens, allowance, &larger)) {
    log_(spent + "not retrying: no larger max_tokens to ask for");
    return exhausted;
  }
  const double duration = attemptEnd - attemptStart;
  const double left = remaining();
  const bool timeForRetry = duration <= 10 ? left >= 10 : left >= duration;
  if (!timeForRetry) {
    log_(spent + "not retrying: " + seconds(left) + " of the " + seconds(deadline) +
         " deadline left, and the first attempt took " + seconds(duration));
    return exhausted;
  }
  log_(spent + "retrying once with max_tokens=" + std::to_string(larger) + " inside the " +
       seconds(left) + " left of the " + seconds(deadline) + " deadline");
  DeadlineTransport bounded(call, now_() + left, now_);
  auto retried = bounded.data(request(larger));
  if (!retried) {
    const FailureDetail detail = retried.error().code() == URLErrorCode::timedOut
                                     ? FailureDetail::reasoningRetryTimedOut()
                                     : FailureDetail::transport();
    return SummarizeOutcome::failure(model, HTTPClassifier::errorClass(retried.error()), detail);
  }
  if (auto failed = HTTPClassifier::errorClass(retried->response.status)) {
    return SummarizeOutcome::failure(model, *failed,
                                     FailureDetail::httpStatus(retried->response.status));
  }
  return outcome(parseReply(retried->body, onOpenAIHost), model);
}

}  // namespace klovi::summarize
