// SummarizeOutcome: what one provider call produced.
//
// A success has a summary and neither error field; a failure has no
// summary, an error class and, when the provider knows one, a failure
// detail. `model` is the model id
// that ran or was asked for in both cases (when no request was ever built,
// the model the configuration names, possibly empty).
//
// A plain value. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "klovi/summarize/error_class.h"
#include "klovi/summarize/failure_detail.h"

namespace klovi::summarize {

struct SummarizeOutcome {
  std::optional<std::string> summary;
  std::string model;
  std::optional<ErrorClass> errorClass;
  std::optional<FailureDetail> failureDetail;

  static SummarizeOutcome success(std::string summary, std::string model) {
    return SummarizeOutcome{std::move(summary), std::move(model), std::nullopt, std::nullopt};
  }
  // A failure; the detail may be absent when the provider knows no finer
  // cause.
  static SummarizeOutcome failure(std::string model, ErrorClass errorClass,
                                  std::optional<FailureDetail> detail = std::nullopt) {
    return SummarizeOutcome{std::nullopt, std::move(model), errorClass, detail};
  }

  bool succeeded() const { return summary.has_value(); }

  friend bool operator==(const SummarizeOutcome&, const SummarizeOutcome&) = default;
};

}  // namespace klovi::summarize
