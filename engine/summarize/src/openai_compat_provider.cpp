#include "openai_compat_provider.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <string>

#include "deadline_transport.h"
#include "http_classifier.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/reasoning_effort_memo.h"
#include "klovi/templates/template_limits.h"
#include "url_parts.h"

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

// The steps of one summary: the request's parts (prepare), the claim on
// "reasoning_effort": "none" (claimEffortNone), the request itself
// (request), the first send (send), the resends a refused reasoning
// parameter calls for (settleRefusals), the answer's status and body
// (classify), and the one length retry (retryForLength). The clock is read
// in the order the steps run; the deadline arithmetic depends on it.
class OpenAICompatProvider::Call {
 public:
  Call(const OpenAICompatProvider& provider, std::string_view transcript, std::string_view system,
       std::int64_t maxTokens, const std::optional<SummarizeOptions>& options)
      : provider_(provider),
        transcript_(transcript),
        system_(system),
        maxTokens_(maxTokens),
        options_(options),
        start_(provider.now()),
        explicitDeadline_(options && options->requestDeadline && *options->requestDeadline > 0),
        call_(provider.transport_) {
    if (explicitDeadline_) {
      call_ = std::make_shared<DeadlineTransport>(provider.transport_,
                                                  provider.now() + *options->requestDeadline);
    }
  }

  SummarizeOutcome run(const EnvMap& env) {
    if (auto failed = prepare(env)) return std::move(*failed);
    if (auto failed = claimEffortNone()) return std::move(*failed);
    auto sent = send();
    if (!sent) {
      finishProbe();
      return transportFailure(model_, sent.error());
    }
    auto answer = settleRefusals(std::move(*sent));
    if (!answer) return std::move(answer).error();
    auto reply = classify(*answer);
    if (!reply) return std::move(reply).error();
    const double attemptEnd = provider_.now();
    if (!provider_.config_.reasoningRetryAllowance ||
        reply->kind != ChatReply::Kind::reasoningOnly || reply->finishReason != "length") {
      return provider_.outcome(*reply, model_);
    }
    return retryForLength(attemptEnd);
  }

 private:
  // The endpoint, headers and model of the call, and what follows from
  // them; a failure when the configuration cannot make a request.
  std::optional<SummarizeOutcome> prepare(const EnvMap& env) {
    BuildRequestResult built = provider_.config_.buildRequest(env, *call_);
    if (!built) {
      return SummarizeOutcome::failure(built.error().model, built.error().errorClass,
                                       FailureDetail::preflight());
    }
    url_ = built->url;
    headers_ = built->headers;
    model_ = options_ && options_->modelId && !options_->modelId->empty() ? *options_->modelId
                                                                          : built->model;
    memoKey_ = ReasoningEffortMemo::key(url_, model_);
    deadline_ = explicitDeadline_ ? *options_->requestDeadline : kDefaultDeadline;
    shownModel_ = templates::TemplateLimits::displaySafe(model_, 64);
    reasoning_ = OpenAICompatConfig::isReasoningModel(url_, model_);
    effortLow_ = reasoning_;
    const std::optional<std::string> host = internal::urlHost(url_);
    onOpenAIHost_ = host && platform::unicode::lowercase(*host) == openAIAPIHost;
    completionTokens_ = provider_.config_.switchesToCompletionTokens &&
                        provider_.memo_->usesCompletionTokens(memoKey_);
    return std::nullopt;
  }

  // Whether to send "reasoning_effort": "none": unless the memo knows the
  // endpoint refuses it; the first caller for a key probes, the others wait
  // for its answer within the deadline.
  std::optional<SummarizeOutcome> claimEffortNone() {
    if (!provider_.config_.sendsReasoningEffortNone) return std::nullopt;
    double wait = remaining();
    if (!(wait >= 0)) wait = 0;  // negative or NaN
    ReasoningEffortMemo::Claim claim = provider_.memo_->acquire(memoKey_, nullptr, wait);
    switch (claim.kind) {
      case ReasoningEffortMemo::Claim::Kind::refused:
        break;
      case ReasoningEffortMemo::Claim::Kind::probe:
        probe_ = claim.probe;
        effortNone_ = true;
        break;
      case ReasoningEffortMemo::Claim::Kind::timedOut:
        return transportFailure(model_, TransportError::timedOut());
      default:
        effortNone_ = true;
        break;
    }
    return std::nullopt;
  }

  // A chat answer is not streamed: the server may stay silent for the whole
  // generation. The request's 60-second interval would cut any generation
  // that takes longer, so the idle limit of a send is the call's deadline.
  HTTPRequest request(std::int64_t tokens) const {
    HTTPRequest r = makeRequest(url_, headers_, model_, system_, transcript_, tokens, effortLow_,
                                effortNone_, completionTokens_);
    r.timeoutInterval = std::max(r.timeoutInterval, deadline_);
    return r;
  }

  [[nodiscard]] std::expected<HTTPReply, TransportError> send() {
    attemptStart_ = provider_.now();
    return explicitDeadline_ ? call_->data(request(maxTokens_), *options_->requestDeadline)
                             : call_->data(request(maxTokens_));
  }

  // A resend within the time left when it was decided.
  [[nodiscard]] std::expected<HTTPReply, TransportError> resend(double left) {
    attemptStart_ = provider_.now();
    const DeadlineTransport bounded(call_, provider_.now() + left);
    return bounded.data(request(maxTokens_));
  }

  // The answer to keep once refusals of the reasoning parameters have been
  // answered: "none" refused on the first attempt is remembered and the
  // request resent without it; "low" refused by a reasoning model is resent
  // without it; "max_tokens" refused by a deployment is remembered and the
  // request resent in the reasoning form. Each resend happens at most once,
  // while time is left; a transport failure of a resend is the call's
  // failure.
  [[nodiscard]] std::expected<HTTPReply, SummarizeOutcome> settleRefusals(HTTPReply answer) {
    Stage stage = Stage::firstAttempt;
    for (;;) {
      const int status = answer.response.status;
      if (provider_.config_.switchesToCompletionTokens && !completionTokens_ &&
          ReasoningEffortMemo::refusesMaxTokens(status, answer.body)) {
        // Remembered even when no time is left to resend: the deployment's
        // next call goes in the form it takes.
        provider_.memo_->recordCompletionTokens(memoKey_);
        completionTokens_ = true;
        provider_.log_(provider_.config_.name + ": " + shownModel_ +
                       " refused max_tokens; resending once with max_completion_tokens");
        if (const double left = remaining(); left > 0) {
          auto again = resend(left);
          if (!again) return std::unexpected(transportFailure(model_, again.error()));
          answer = std::move(*again);
          continue;
        }
      }
      if (stage == Stage::firstAttempt && effortNone_ && status == 400 &&
          ReasoningEffortMemo::mentionsReasoningParameter(answer.body)) {
        provider_.memo_->recordRefusal(memoKey_);
        finishProbe();
        logRefusal();
        effortNone_ = false;
        if (const double left = remaining(); left > 0) {
          auto again = resend(left);
          if (!again) return std::unexpected(transportFailure(model_, again.error()));
          answer = std::move(*again);
          stage = Stage::withoutNone;
          continue;
        }
      }
      finishProbe();
      if (stage != Stage::withoutLow && reasoning_ &&
          ReasoningEffortMemo::bodyRefusesReasoningEffort(status, answer.body)) {
        logRefusal();
        effortLow_ = false;
        if (const double left = remaining(); left > 0) {
          auto again = resend(left);
          if (!again) return std::unexpected(transportFailure(model_, again.error()));
          answer = std::move(*again);
          stage = Stage::withoutLow;
          continue;
        }
      }
      return answer;
    }
  }

  // A failure for a status outside 2xx; else the body read as a reply.
  [[nodiscard]] std::expected<ChatReply, SummarizeOutcome> classify(const HTTPReply& answer) const {
    if (auto failed = HTTPClassifier::errorClass(answer.response.status)) {
      return std::unexpected(SummarizeOutcome::failure(
          model_, *failed, FailureDetail::httpStatus(answer.response.status)));
    }
    return parseReply(answer.body, onOpenAIHost_);
  }

  // The length retry: one more request with a larger budget, only when at
  // least ten seconds, and at least as long as the last attempt took, remain.
  SummarizeOutcome retryForLength(double attemptEnd) {
    const std::int64_t allowance = *provider_.config_.reasoningRetryAllowance;
    const std::string spent = provider_.config_.name + ": " + shownModel_ + " spent its whole " +
                              std::to_string(maxTokens_) + "-token budget thinking and " +
                              "wrote no answer; ";
    const SummarizeOutcome exhausted =
        SummarizeOutcome::failure(model_, ErrorClass::other, FailureDetail::reasoningExhausted());
    std::int64_t larger = 0;
    if (__builtin_add_overflow(maxTokens_, allowance, &larger)) {
      provider_.log_(spent + "not retrying: no larger max_tokens to ask for");
      return exhausted;
    }
    const double duration = attemptEnd - attemptStart_;
    const double left = remaining();
    const bool timeForRetry = duration <= 10 ? left >= 10 : left >= duration;
    if (!timeForRetry) {
      provider_.log_(spent + "not retrying: " + seconds(left) + " of the " + seconds(deadline_) +
                     " deadline left, and the first attempt took " + seconds(duration));
      return exhausted;
    }
    provider_.log_(spent + "retrying once with max_tokens=" + std::to_string(larger) +
                   " inside the " + seconds(left) + " left of the " + seconds(deadline_) +
                   " deadline");
    const DeadlineTransport bounded(call_, provider_.now() + left);
    auto retried = bounded.data(request(larger));
    if (!retried) {
      const FailureDetail detail = retried.error().code() == URLErrorCode::timedOut
                                       ? FailureDetail::reasoningRetryTimedOut()
                                       : FailureDetail::transport();
      return SummarizeOutcome::failure(model_, HTTPClassifier::errorClass(retried.error()), detail);
    }
    auto reply = classify(*retried);
    if (!reply) return std::move(reply).error();
    return provider_.outcome(*reply, model_);
  }

  double remaining() const { return deadline_ - (provider_.now() - start_); }

  // The probe ends with the first answer or error, on every path.
  void finishProbe() {
    if (probe_) {
      probe_->finish();
      probe_.reset();
    }
  }

  void logRefusal() const {
    provider_.log_(provider_.config_.name + ": " + shownModel_ +
                   " refused reasoning_effort; resending once without it");
  }

  const OpenAICompatProvider& provider_;
  const std::string_view transcript_;
  const std::string_view system_;
  const std::int64_t maxTokens_;
  const std::optional<SummarizeOptions>& options_;
  const double start_;
  const bool explicitDeadline_;
  std::shared_ptr<const Transport> call_;

  // Set by prepare().
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string model_;
  std::string memoKey_;
  double deadline_ = kDefaultDeadline;
  std::string shownModel_;
  bool reasoning_ = false;
  bool onOpenAIHost_ = false;
  // "max_completion_tokens" in place of "max_tokens" and no temperature.
  bool completionTokens_ = false;

  bool effortLow_ = false;
  bool effortNone_ = false;
  std::shared_ptr<ReasoningEffortMemo::Probe> probe_;
  double attemptStart_ = 0;
};

bool OpenAICompatProvider::isAvailable(const EnvMap& env) const {
  return config_.isConfigured(env, *transport_);
}

SummarizeOutcome OpenAICompatProvider::summarize(
    std::string_view transcript, std::string_view system, std::int64_t maxTokens, const EnvMap& env,
    const std::optional<SummarizeOptions>& options) const {
  Call call(*this, transcript, system, maxTokens, options);
  return call.run(env);
}

}  // namespace klovi::summarize
