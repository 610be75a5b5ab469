// TemplatedSummarize::run: one transcript into one summary block under one
// note template, with one provider. It composes the template's prompt, lets
// the provider write, judges the answer (the template's shape, a false
// no-content answer, a failure the prompt may have caused) and re-runs at
// most once under the standard prompt; a machine that cannot run a model big
// enough for templates runs the standard prompt from the start. A usable
// summary goes through the summary block assembly (structured extraction,
// notices, footer). Every decision is one line to the run's log sink.
//
// Calls block until the provider (and the extraction) has answered. No state
// is kept between calls; concurrent runs share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/structured_extraction.h"
#include "klovi/summarize/summarize_provider.h"
#include "klovi/summarize/templated_summarize_result.h"
#include "klovi/templates/note_template.h"

namespace klovi::summarize::TemplatedSummarize {

// Writes `line` and a line feed to standard error in one write.
void defaultLog(std::string_view line);

// Summarizes `transcript` (trimmed of white space and line breaks before any
// use) with `provider`, known as `providerName` ("local-mlx" for the
// on-device provider), under `noteTemplate`, handing `env` to every
// generation. `request` is present when structured notes are wanted;
// `instructions` are the user's per-run instructions; `physicalMemory`
// (bytes) decides the model floor when no request supplies it.
//
// Never fails: a run without a usable summary returns a result whose body is
// none, with the last generation's model, class (`other` when it gave none)
// and detail. At most two generations and one extraction request are made,
// one after the other. `log` receives each log line without its line end,
// on the calling thread. The references need only live for the call.
Result run(const SummarizeProvider& provider, std::string_view providerName,
           std::string_view transcript, const templates::NoteTemplate& noteTemplate,
           const EnvMap& env, const std::optional<StructuredExtraction::Request>& request,
           const std::optional<std::string>& instructions, std::uint64_t physicalMemory,
           const LogSink& log = defaultLog);

}  // namespace klovi::summarize::TemplatedSummarize
