// Texts that reach every string rule of our JSON writers: quotes and
// backslashes, slashes, each kind of control character, non-ASCII text, the
// line and paragraph separators, and ill-formed UTF-8; and the exact bytes
// each of the JSON module's write policies gives for them, which every
// program's golden tests hold its own files to.
#pragma once

#include <string_view>

namespace klovi::testing::json_corpus {

using namespace std::string_view_literals;

inline constexpr std::string_view kPlain = "Weekly planning 2025";
inline constexpr std::string_view kQuotes = R"(He said "go" \ and left)";
inline constexpr std::string_view kSlashes = "a/b </script> https://x.y/z";
// NUL, SOH, BEL, backspace, tab, line feed, VT, form feed, CR, ESC, US, DEL.
inline constexpr std::string_view kControls = "\x00\x01\x07\b\t\n\x0b\f\r\x1b\x1f\x7f"sv;
// é, an en dash, two CJK characters and an emoji.
inline constexpr std::string_view kNonAscii =
    "caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
inline constexpr std::string_view kSeparators =
    "line\xE2\x80\xA8para\xE2\x80\xA9"
    "end";
// A stray continuation byte, three cut sequences, an overlong "/" and an
// encoded surrogate.
inline constexpr std::string_view kInvalidUtf8 =
    "bad\xFF|\xC3|\xE2\x82|\xF0\x9F\x98|\xC0\xAF|\xED\xA0\x80|end";
inline constexpr std::string_view kEmpty = "";

// A text of the corpus and the JSON string literal a policy writes for it,
// quotes included.
struct Written {
  std::string_view text;
  std::string_view written;
};

// The canonical policy: slashes bare, backspace and form feed short,
// ill-formed bytes each replaced by U+FFFD.
inline constexpr Written kCanonical[] = {
    {kPlain, R"("Weekly planning 2025")"},
    {kQuotes, R"("He said \"go\" \\ and left")"},
    {kSlashes, R"("a/b </script> https://x.y/z")"},
    {kControls, "\"\\u0000\\u0001\\u0007\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\x7f\""},
    {kNonAscii, "\"caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
    {kSeparators,
     "\"line\xE2\x80\xA8para\xE2\x80\xA9"
     "end\""},
    {kInvalidUtf8,
     "\"bad\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|end\""},
    {kEmpty, R"("")"},
};

// The slash-escaped policy: as the canonical one, with "/" written "\/".
inline constexpr Written kSlashEscaped[] = {
    kCanonical[0], kCanonical[1], {kSlashes, R"("a\/b <\/script> https:\/\/x.y\/z")"},
    kCanonical[3], kCanonical[4], kCanonical[5],
    kCanonical[6], kCanonical[7],
};

// The engine's documents: slashes escaped, ill-formed bytes copied as they
// are.
inline constexpr Written kEngineDocument[] = {
    kCanonical[0],
    kCanonical[1],
    kSlashEscaped[2],
    kCanonical[3],
    kCanonical[4],
    kCanonical[5],
    {kInvalidUtf8, "\"bad\xFF|\xC3|\xE2\x82|\xF0\x9F\x98|\xC0\xAF|\xED\xA0\x80|end\""},
    kCanonical[7],
};

// The ledgers' lines: only tab, line feed, carriage return, quote and
// backslash get short escapes; slashes bare; ill-formed bytes replaced.
inline constexpr Written kLedgerLine[] = {
    kCanonical[0],
    kCanonical[1],
    kCanonical[2],
    {kControls, "\"\\u0000\\u0001\\u0007\\u0008\\t\\n\\u000b\\u000c\\r\\u001b\\u001f\x7f\""},
    kCanonical[4],
    kCanonical[5],
    kCanonical[6],
    kCanonical[7],
};

}  // namespace klovi::testing::json_corpus
