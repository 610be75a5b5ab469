// Conversions between UTF-8 and ICU's UTF-16 strings, for code that hands
// text to ICU itself (the calendar, the Unicode helpers, the transcript
// filters). Whoever includes this header links ICU.
//
// Thread-safe: pure functions.
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace klovi::platform::unicode {

// `text` as an ICU string; each ill-formed UTF-8 sequence reads as U+FFFD.
icu::UnicodeString fromUtf8(std::string_view text);

// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(const icu::UnicodeString& text);

}  // namespace klovi::platform::unicode
