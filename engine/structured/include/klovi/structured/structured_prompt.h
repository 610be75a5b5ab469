// StructuredPrompt: the system message of every structured-extraction
// request, and the example texts in it that a model sometimes hands back
// as if they were answers. The validator drops items whose statement or task
// merely repeats one of those examples.
//
// Thread-safe: the lists are built once, on first use, under a once-guard,
// and are read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "klovi/templates/placeholder_echo.h"

namespace klovi::structured::StructuredPrompt {

// The extraction prompt: 36 lines of ASCII joined by line feeds, no line feed
// after the last. The user message that goes with it is the transcript,
// unchanged.
extern const std::string_view system;

// The example values of the prompt's "statement" and "task" keys, in order
// of appearance: for this prompt two entries, both
// "one sentence, in your own words". Empty if the pattern that finds them
// cannot be compiled.
const std::vector<std::string>& placeholderTexts();

// A placeholder-echo matcher over placeholderTexts() with 2 words at least.
// The returned reference lives for the rest of the process.
const templates::PlaceholderEcho::Matcher& placeholderEchoMatcher();

}  // namespace klovi::structured::StructuredPrompt
