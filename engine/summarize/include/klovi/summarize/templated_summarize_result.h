// TemplatedSummarize::Result: what one templated summary run with one
// provider answers (the summary body with its footer, or none on failure,
// and the provider's model and failure), and SummaryAuthor, who wrote a
// summary. The dispatcher reads body, model, errorClass and failureDetail
// and hands the rest back unchanged.
//
// Plain values.
#pragma once

#include <optional>
#include <string>

#include "klovi/summarize/error_class.h"
#include "klovi/summarize/failure_detail.h"

namespace klovi::summarize {

namespace TemplatedSummarize {

struct Result {
  // None: the run produced no summary (the only test of failure).
  std::optional<std::string> body;
  std::string model;
  std::optional<ErrorClass> errorClass;
  std::optional<FailureDetail> failureDetail;
  std::string templateId;
  std::string templateName;
  bool applied = false;
  std::optional<std::string> fallbackReason;
};

}  // namespace TemplatedSummarize

struct SummaryAuthor {
  std::string provider;  // wire name
  std::string model;     // model id
  bool operator==(const SummaryAuthor&) const = default;
};

}  // namespace klovi::summarize
