// FailureDetail: why a provider call failed, beside its ErrorClass.
//
// A plain value; only `httpStatus` carries data (the status). Thread-safe.
#pragma once

#include <string_view>

namespace klovi::summarize {

class FailureDetail {
 public:
  // The cases, in their declared order.
  enum class Kind {
    httpStatus,              // the endpoint answered with a non-2xx status
    unusableResponse,        // a 2xx answer without a usable text
    generationFailed,        // the on-device generation failed
    transport,               // the request did not complete (transport error, time-out)
    preflight,               // nothing was sent: not configured, or an invalid URL
    lockContended,           // the on-device model load lock stayed held elsewhere
    reasoningExhausted,      // reasoning spent the whole token budget, no answer
    reasoningWithoutAnswer,  // reasoning stopped normally without an answer
    reasoningRetryTimedOut,  // the one larger-budget retry ran out of time
  };

  static FailureDetail httpStatus(int status) { return FailureDetail(Kind::httpStatus, status); }
  static FailureDetail unusableResponse() { return FailureDetail(Kind::unusableResponse); }
  static FailureDetail generationFailed() { return FailureDetail(Kind::generationFailed); }
  static FailureDetail transport() { return FailureDetail(Kind::transport); }
  static FailureDetail preflight() { return FailureDetail(Kind::preflight); }
  static FailureDetail lockContended() { return FailureDetail(Kind::lockContended); }
  static FailureDetail reasoningExhausted() { return FailureDetail(Kind::reasoningExhausted); }
  static FailureDetail reasoningWithoutAnswer() {
    return FailureDetail(Kind::reasoningWithoutAnswer);
  }
  static FailureDetail reasoningRetryTimedOut() {
    return FailureDetail(Kind::reasoningRetryTimedOut);
  }

  Kind kind() const { return kind_; }
  // The HTTP status of an `httpStatus` detail; 0 for every other case.
  int status() const { return status_; }

  // True for reasoningExhausted, reasoningWithoutAnswer and
  // reasoningRetryTimedOut: the only question the dispatcher asks.
  bool isReasoningFailure() const {
    return kind_ == Kind::reasoningExhausted || kind_ == Kind::reasoningWithoutAnswer ||
           kind_ == Kind::reasoningRetryTimedOut;
  }

  friend bool operator==(const FailureDetail&, const FailureDetail&) = default;

 private:
  explicit FailureDetail(Kind kind, int status = 0) : kind_(kind), status_(status) {}

  Kind kind_;
  int status_;
};

// "httpStatus(429)", "transport", ...: for test output and people.
std::string_view kindName(FailureDetail::Kind kind);

}  // namespace klovi::summarize
