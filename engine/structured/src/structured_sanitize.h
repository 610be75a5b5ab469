// StructuredSanitize: the cleaning every text of a structured extraction
// goes through before it is stored or shown. Texts from the language model
// and from the transcript are folded to one line, stripped of control,
// format and line-break characters and cut to a length in Unicode scalars;
// when written into a note they are also Markdown-escaped, so a model's
// answer can never open a link, an image, emphasis, HTML or code.
//
// Thread-safe: pure functions; the one constant set is built at compile time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::structured::StructuredSanitize {

// The 13 characters escapeMarkdown() puts a backslash before: backslash,
// backquote, asterisk, underscore, square brackets, parentheses, angle
// brackets, ampersand, exclamation mark and tilde. All ASCII.
inline constexpr std::string_view markdownSpecials = "\\`*_[]()<>&!~";

// Every run of white space and line breaks becomes one space and the ends are
// trimmed; then control (Cc), format (Cf) and line-break characters are
// removed; when more than `limit` scalars remain, the first `limit` scalars
// followed by "…" (U+2026). A negative limit counts as 0. Bytes that are not
// UTF-8 read as U+FFFD. Never fails; may return "".
std::string line(std::string_view text, std::int64_t limit);
// line() without a length limit.
std::string line(std::string_view text);

// line() with limit 64: for headings.
std::string shortLine(std::string_view text);

// Absent stays absent; otherwise line(), and an empty result is absent.
std::optional<std::string> optionalLine(const std::optional<std::string>& text, std::int64_t limit);
std::optional<std::string> optionalLine(const std::optional<std::string>& text);

// `text` with a backslash put before every character of markdownSpecials;
// everything else (number signs, vertical bars, hyphens, plus signs, digits,
// non-ASCII text, even ill-formed bytes) is copied unchanged.
std::string escapeMarkdown(std::string_view text);

// escapeMarkdown(line(text)): how item texts are written into a note.
std::string markdownText(std::string_view text);

}  // namespace klovi::structured::StructuredSanitize
