// TemplatedSummarize::assemble: the last step of every templated run. The
// model's summary becomes the summary block: placeholder echoes removed,
// structured extraction decided on and run, its sections placed, notices and
// the "Summarized by" footer added, and the block contract checked.
//
// The block contract, which a later retry relies on to find and replace the
// summary inside a note: the block opens with the line "## Summary" (or with
// the no-content sentinel) when the model's summary did, and assembly adds
// no line that begins with "## ". Sections that break it are dropped; a
// break they did not cause ships unchanged with a "BUG" log line.
//
// Blocks while the extraction runs. No state is kept between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "extraction_plan.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/fallback_reason.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/summarize_provider.h"
#include "klovi/summarize/templated_summarize_result.h"
#include "klovi/templates/note_template.h"

namespace klovi::summarize::TemplatedSummarize {

struct AssembleInput {
  // The summary text the run kept (the template's output, or the standard
  // prompt's after a fallback).
  std::string body;
  // The model that wrote it: stored in the result, shown in the footer.
  std::string model;
  // Handed on to the extraction step. Requires: not null; outlives the call.
  const SummarizeProvider* provider = nullptr;
  std::string providerName;
  // The transcript the summary was made from.
  std::string transcript;
  EnvMap env;
  templates::NoteTemplate noteTemplate;
  // The template's display name (Markdown-escaped): the fallback notice and
  // the result carry it.
  std::string templateName;
  // The template mention of the footer; none when it names no template.
  std::optional<std::string> footerLabel;
  // Why the standard prompt's summary replaced the template's; none when the
  // template's own output was kept.
  std::optional<FallbackReason> fallbackReason;
  ExtractionPlan plan;
  LogSink log;
};

// The run's result for `input`: the body is always present, errorClass and
// failureDetail are none, applied is true exactly when no fallback reason
// was given. Never fails: a failing extraction step or a broken contract
// ends in a notice in the block, a log line and the structured status.
Result assemble(const AssembleInput& input);

// The shape of a block that the contract compares.
struct BlockShape {
  // The first line that is not blank (spaces and tabs) is "## Summary" once
  // trailing spaces and tabs are removed, or the whole text trimmed begins
  // with the no-content sentinel.
  bool opensWithAnchor = false;
  // Lines that begin with "## " at their very first position.
  std::size_t levelTwoHeadings = 0;
  friend bool operator==(const BlockShape&, const BlockShape&) = default;
};

// Line ends "\r\n" and "\r" count as "\n".
BlockShape blockShape(std::string_view text);

// The contract violation of `after` against `before`, first match wins:
// before opens with the anchor and after does not; after has more level-2
// heading lines than before. None when the contract holds.
std::optional<std::string> contractViolation(std::string_view before, std::string_view after);

}  // namespace klovi::summarize::TemplatedSummarize
