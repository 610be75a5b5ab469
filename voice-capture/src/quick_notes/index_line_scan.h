// The quick-note index's lines as the store writes them: one flat JSON
// object, no white space, no escapes. Such a line is read in one pass over
// its bytes, its strings left as views into the line; every other line is
// declined and goes to the full JSON parser, so the scan only ever agrees
// with it.
//
// Threading: pure; any thread.
#pragma once

#include <string_view>

#include "klovi/voice/quick_notes/quick_note_store.h"

namespace klovi::voice::internal {

// Fills `*event` with the event of `line`, its strings pointing into
// `line`; false when the line is not a plain one: white space, an escape, a
// byte the parser would refuse, a key other than the event's nine, a
// repeated key, a null required field, a value of another type, a number
// that is not a short unsigned integer, or a required field missing. False
// says nothing about whether the line decodes, and leaves `*event`
// unspecified.
bool scanPlainIndexLine(std::string_view line, QuickNoteIndexEventView* event);

}  // namespace klovi::voice::internal
