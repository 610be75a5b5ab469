// voice::ConfigWarningText: makes a value from the settings file safe to
// quote inside a one-line warning (the settings resolvers use a limit of 60).
//
// Threading: pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klovi::voice::ConfigWarningText {

// At most `limit` Unicode scalars of `text`, each control or format scalar
// (general categories Cc, Cf) written as "?", followed by "…" when the text
// was cut. Ill-formed UTF-8 reads as U+FFFD.
std::string sanitized(std::string_view text, std::size_t limit);

}  // namespace klovi::voice::ConfigWarningText
