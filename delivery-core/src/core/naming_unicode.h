// Text helpers of the note-naming code that follow its own rules. The
// Unicode primitives live in klovi/platform/unicode.h; the two named below
// stay reachable here for the connectors that still spell them
// `unicode::nfc` and `unicode::graphemeEnds`.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "klovi/platform/unicode.h"

namespace klovi::delivery::unicode {

using platform::unicode::graphemeEnds;
using platform::unicode::nfc;

// `text` without spaces and tabs (ASCII only) at both ends. The view points
// into `text`.
std::string_view trimSpacesAndTabs(std::string_view text);

}  // namespace klovi::delivery::unicode
