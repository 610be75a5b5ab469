// TemplatedSummarize::Result: the outcome of one templated summary run with
// one provider: the finished summary block or none, the model and failure of
// the last generation, the template used, whether its own prompt wrote the
// summary, why the standard prompt stood in when it did, and the
// structured-notes status of the note.
//
// A plain value. Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "klovi/structured/structured_envelope.h"
#include "klovi/structured/structured_insights.h"
#include "klovi/summarize/error_class.h"
#include "klovi/summarize/failure_detail.h"
#include "klovi/summarize/fallback_reason.h"
#include "klovi/summarize/summary_author.h"

namespace klovi::summarize::TemplatedSummarize {

struct Result {
  // The finished summary block; none when no usable summary came (the only
  // test of failure).
  std::optional<std::string> body;
  // The model that wrote the body; on failure the model the last generation
  // reported.
  std::string model;
  // None on success; on failure the last generation's class (`other` when
  // it gave none).
  std::optional<ErrorClass> errorClass;
  // None on success; on failure the last generation's detail as it came.
  std::optional<FailureDetail> failureDetail;
  // The template's id exactly as stored.
  std::string templateId;
  // The template's display name, Markdown-escaped.
  std::string templateName;
  // True when the template's own prompt wrote the result: the standard
  // template's route (with or without a summary) and an accepted templated
  // answer.
  bool applied = false;
  // Set when the standard prompt ran in place of the template.
  std::optional<FallbackReason> fallbackReason;
  // The note's structured-notes status; none when the run had no extraction
  // request.
  std::optional<structured::StructuredEnvelope> structured;

  // The envelope's insights, when it carries any.
  std::optional<structured::StructuredInsights> insights() const {
    if (!structured) return std::nullopt;
    return structured->insights;
  }

  friend bool operator==(const Result&, const Result&) = default;
};

}  // namespace klovi::summarize::TemplatedSummarize
