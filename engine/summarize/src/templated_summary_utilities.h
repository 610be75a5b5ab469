// TemplatedSummarize utilities: the small judgements a templated summary run
// makes about a transcript and a failed generation, the Markdown escaping of
// a label shown in the note, and the one provider call that joins a system
// prompt with its instructions block.
//
// Thread-safe: pure functions, apart from generate(), which blocks while the
// provider works.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/error_class.h"
#include "klovi/summarize/failure_detail.h"
#include "klovi/summarize/summarize_options.h"
#include "klovi/summarize/summarize_outcome.h"
#include "klovi/summarize/summarize_provider.h"

namespace klovi::summarize::TemplatedSummarize {

// Whether one line of an engine-written Markdown transcript, already trimmed
// of spaces and tabs, is scaffolding rather than speech: the transcript
// heading, the empty-transcript notice, an "_Audio: ..._" or "_Source: ..._"
// line, or a speaker header ("**name** _[stamp]_" with nothing after it).
bool isTranscriptScaffolding(std::string_view line);

// Whether `transcript` holds at least one spoken line: a non-blank line that
// is not scaffolding and not a bare "_[stamp]_". Lines end at "\r\n", "\r"
// or "\n". An empty text has no speech.
bool transcriptHasSpeech(std::string_view transcript);

// Whether a failed generation can be blamed on the prompt it was sent, so
// that a re-run with the standard prompt is worth trying: no usable summary
// (absent or blank), error class `other` or none, and a failure detail of
// HTTP 400, 413 or 422, unusableResponse, generationFailed or
// reasoningWithoutAnswer. An absent detail gives false.
bool isPromptAttributable(const std::optional<std::string>& summary,
                          std::optional<ErrorClass> errorClass,
                          const std::optional<FailureDetail>& failureDetail);

// `text` with one backslash before every user-perceived character that is
// one of \ ` * _ [ ] ( ) < > & ! ~ (a base character carrying combining
// marks is not special). Everything else is copied unchanged.
std::string markdownEscaped(std::string_view text);

// Calls `provider.summarize` with `transcript`, the system prompt
// `systemPrompt` + `instructionsBlock` (joined with nothing between them),
// `maxTokens`, `env` and `options`, and returns its outcome unchanged.
// Never fails: provider failures arrive inside the outcome. Blocks until the
// provider is done.
[[nodiscard]] SummarizeOutcome generate(const SummarizeProvider& provider,
                                        std::string_view transcript, std::string_view systemPrompt,
                                        std::int64_t maxTokens, const EnvMap& env,
                                        std::string_view instructionsBlock,
                                        const std::optional<SummarizeOptions>& options);

}  // namespace klovi::summarize::TemplatedSummarize
