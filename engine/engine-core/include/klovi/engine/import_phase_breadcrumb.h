// ImportPhaseBreadcrumb: the one standard-error line by which the
// application learns that an import has moved from parsing or transcribing
// to summarizing: "klovi-import-phase: summarizing", without the "[import] "
// prefix. The summary step writes it once, just before the summarizer
// starts, and never when summarizing is skipped.
//
// Any thread; emit() writes one whole line in one write.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

namespace klovi::engine::ImportPhaseBreadcrumb {

enum class Phase { summarizing };

inline constexpr std::string_view prefix = "klovi-import-phase:";
inline constexpr std::string_view summarizingLine = "klovi-import-phase: summarizing";

// "summarizing" for summarizing; the phase of such a word, none for any
// other.
std::string_view rawValue(Phase phase);
std::optional<Phase> phase(std::string_view raw);

// Writes summarizingLine and a line feed to `out` in one write, flushed.
void emit(std::ostream& out);

}  // namespace klovi::engine::ImportPhaseBreadcrumb
