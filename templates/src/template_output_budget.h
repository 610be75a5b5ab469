// TemplateOutputBudget: the output-token budget of a templated summary.
//
// Thread-safe: constants and pure functions.
#pragma once

#include "klovi/templates/note_template.h"
#include "klovi/templates/template_verbosity.h"

namespace klovi::templates::TemplateOutputBudget {

inline constexpr int base = 2000;
inline constexpr int ceiling = 4640;

// Extra tokens per section: brief 60, standard 120, detailed 220.
int increment(TemplateVerbosity verbosity);

// min(base + sections * increment(verbosity), ceiling); blank-headed
// sections count too.
int maxTokens(const NoteTemplate& noteTemplate);

}  // namespace klovi::templates::TemplateOutputBudget
