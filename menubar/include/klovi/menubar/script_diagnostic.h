// menubar::scriptDiagnostic: the headline a recorder script's output gives
// for an alert. The scripts print Markdown; a line holding "❌" is a
// failure's headline and one holding "⚠️" (U+26A0 with the emoji selector
// U+FE0F; a bare U+26A0 is not it) a warning's.
//
// Threading: a pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::menubar {

inline constexpr std::string_view kFailureMarker = "\u274C";
inline constexpr std::string_view kWarningMarker = "\u26A0\uFE0F";

// The first line of `output` that holds `marker` and keeps some text once
// cleaned: blanks and other space separators trimmed at both ends (line
// breaks are not blanks), one leading ">" dropped, every "**" and every
// marker removed, trimmed again. None when no line keeps any.
std::optional<std::string> scriptDiagnostic(std::string_view output, std::string_view marker);

}  // namespace klovi::menubar
