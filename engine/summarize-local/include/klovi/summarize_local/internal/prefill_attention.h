// Which attention form evaluates a model's prompt faster on this machine,
// learned from the runner's own prompt evaluations.
//
// llama.cpp computes attention either plainly (the whole score matrix of a
// step, then matrix products) or fused (flash attention, no score matrix).
// Which is faster for a long prompt depends on the CPU and the model: on
// one 16-core machine the fused form evaluated a 1.1B model's 14,000-token
// prompt 20% faster and a 3B model's 15% slower; on another it slowed both
// by 12-26%. llama.cpp's automatic choice takes the fused form wherever it
// can run, so the runner measures instead: every long prompt's steps are
// timed, a line through their times (each token's cost grows with the
// depth it attends over) is kept per model shape and form in a small file,
// the first long prompts try each form once, and later prompts take the
// form whose line predicts less time. The latest measurement of a form
// replaces the one before: the chosen form is measured again with every
// long prompt, and the other runs again once the chosen one's line grows
// past its own (a machine that got busier, say). Removing the file measures
// both again.
//
// The record file (`~/.cache/huggingface/.klovi-llm-prefill.json`, written
// whole and atomically while the model-load lock is held):
//   {"models": {"<shape key>": {"flash": {"fixedSeconds": <s>,
//     "secondsPerDepthToken": <s>}, "plain": {...}}}}
// `fixedSeconds` is a token's cost at depth 0 and `secondsPerDepthToken`
// what each token of depth adds to it. Anything else in the file is
// ignored; a file that does not parse counts as empty and is replaced.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "klovi/platform/file_system.h"

namespace klovi::summarize::internal {

enum class AttentionForm {
  automatic,  // llama.cpp's own choice
  plain,
  flash,
};

// One form's measured cost: a prompt token at depth d (the tokens before
// it) takes fixedSeconds + secondsPerDepthToken * d.
struct PrefillLine {
  double fixedSeconds = 0;
  double secondsPerDepthToken = 0;
  friend bool operator==(const PrefillLine&, const PrefillLine&) = default;
};

// What is known of one model shape on this machine.
struct AttentionRecord {
  std::optional<PrefillLine> plain;
  std::optional<PrefillLine> flash;
  friend bool operator==(const AttentionRecord&, const AttentionRecord&) = default;
};

// A prompt is long enough to measure from this many steps on: fewer steps
// show too little of the depth's share.
inline constexpr std::int64_t kMeasuredSteps = 8;

// The line through one evaluation's step times: step i holds
// min(step, tokens left) tokens from depth i * step on. The first step is
// left out when there are others (it also pays for the context's first
// use). None for fewer than kMeasuredSteps steps or a non-positive step.
std::optional<PrefillLine> fitPrefillLine(std::span<const double> stepSeconds,
                                          std::int64_t promptTokens, std::int64_t step);

// What `line` predicts for a whole prompt of `promptTokens` (its tokens at
// depths 0 to promptTokens - 1, however they are split into steps).
double predictedSeconds(const PrefillLine& line, std::int64_t promptTokens);

// The form for a prompt: the one predicted faster when both are measured
// (flash on a tie); else, for a prompt of at least kMeasuredSteps steps, the
// first unmeasured one of flash and plain, to measure it; else automatic.
AttentionForm chooseAttention(const AttentionRecord& record, std::int64_t promptTokens,
                              std::int64_t step);

// The record of `shapeKey` in the file at `path`; empty when the file is
// missing, unreadable, does not parse or has no such key.
AttentionRecord readAttentionRecord(platform::FileSystem& fs, const std::string& path,
                                    const std::string& shapeKey);

// Sets `form`'s line of `shapeKey` in the file at `path` (created with its
// folder when missing), keeping every other entry. Errors: the file
// system's; nothing is written for `automatic`.
[[nodiscard]] std::expected<void, platform::Error> writeAttentionLine(platform::FileSystem& fs,
                                                                      const std::string& path,
                                                                      const std::string& shapeKey,
                                                                      AttentionForm form,
                                                                      const PrefillLine& line);

}  // namespace klovi::summarize::internal
