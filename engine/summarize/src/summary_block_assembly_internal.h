// The summary block assembly with its section placement replaceable, so
// tests can reach the contract's repair paths with a placement that breaks
// the block (the real placement never adds a level-2 heading).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "klovi/structured/structured_insights.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/templates/note_template.h"
#include "summary_block_assembly.h"

namespace klovi::summarize::TemplatedSummarize::internal {

// The shape of StructuredPlacement::place.
using PlaceFunction = std::function<std::string(
    const structured::StructuredInsights& insights, std::string_view summary,
    const templates::NoteTemplate& noteTemplate, bool standardShaped, const LogSink& log)>;

// assemble(input) with `place` in place of StructuredPlacement::place.
Result assembleWith(const AssembleInput& input, const PlaceFunction& place);

}  // namespace klovi::summarize::TemplatedSummarize::internal
