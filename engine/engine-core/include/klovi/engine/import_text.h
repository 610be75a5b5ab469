// Small text operations the engine's import, resplit and join verbs share:
// a string as a JSON literal, a string as a double-quoted scalar for front
// matter, and dates in the user's time zone for titles, front matter and
// file names.
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "klovi/platform/time_zone.h"

namespace klovi::engine {

// `text` as a JSON string literal, quotes included: \b \t \n \f \r \" \\,
// other control characters as \u00xx (lower-case hex), everything else
// (DEL and non-ASCII included) as itself; ill-formed UTF-8 as U+FFFD.
std::string jsonQuoted(std::string_view text);

// `text` as a YAML double-quoted scalar that strict parsers (YAML 1.1 and
// 1.2) read back as `text`: jsonQuoted(text) with DEL, the C1 controls
// (U+0080-U+009F, NEL among them), U+2028, U+2029, U+FFFE and U+FFFF also
// written as \u00xx / \uxxxx (lower-case hex), so no raw control or line
// break is left inside the quotes. Ill-formed UTF-8 as U+FFFD.
std::string yamlQuoted(std::string_view text);

// `instant` in `zone` with the fixed pattern `pattern` ("yyyy-MM-dd
// HH:mm:ss"), en_US_POSIX. A pattern the formatter refuses gives "".
std::string formatDate(std::chrono::system_clock::time_point instant,
                       const platform::TimeZone& zone, std::string_view pattern);

// "yyyy-MM-dd_HH-mm-ss" of `instant` in `zone`, as the vault's note names.
std::string fileTimestamp(std::chrono::system_clock::time_point instant,
                          const platform::TimeZone& zone);

}  // namespace klovi::engine
