// app::jsonString: a text as a JSON string literal, for ledger lines that
// are composed by hand: tab, line feed, carriage return, quote and backslash
// as \t \n \r \" \\, every other character below U+0020 as \u00xx (lower-case
// hex), everything else (slash and non-ASCII included) as it is.
//
// Threading: pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::app {

std::string jsonString(std::string_view text);

}  // namespace klovi::app
