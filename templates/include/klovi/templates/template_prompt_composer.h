// TemplatePromptComposer: turns a note template into the system prompt a
// language model receives for a summary. User-written text enters the prompt
// only folded by TemplateText (one line, hints made inert).
//
// Thread-safe: pure functions.
#pragma once

#include "klovi/templates/composed_prompt.h"
#include "klovi/templates/note_template.h"

namespace klovi::templates::TemplatePromptComposer {

// For the template with id "builtin.standard": ComposedPrompt::standard().
// Otherwise the sectioned prompt (introduction, one "### " heading and hint
// per section with a non-blank heading, the rules, and the style block when
// any style applies), ending with a line feed, with
// TemplateOutputBudget::maxTokens() of the template. The prompt is not cut;
// the store checks refuse templates whose prompt exceeds the cap.
ComposedPrompt compose(const NoteTemplate& noteTemplate);

}  // namespace klovi::templates::TemplatePromptComposer
