// Texts that reach every string rule of our JSON writers: quotes and
// backslashes, slashes, each kind of control character, non-ASCII text, the
// line and paragraph separators, and ill-formed UTF-8. Tests of a writer
// pair each text with the exact bytes that writer gives for it.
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

}  // namespace klovi::testing::json_corpus
