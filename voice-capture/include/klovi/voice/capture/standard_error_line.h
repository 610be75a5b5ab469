// voice::standardErrorLine: how the capture runtimes write a diagnostic
// line: the prefix that names the runtime ("[quicknote] ",
// "[quicknote-hud] ", "[dictation-hud] "), the line and a line feed, to
// standard error in one write, so that the lines of the controller, the
// two sessions and the application's runtimes never interleave mid-line.
//
// Threading: any thread.
#pragma once

#include <string_view>

namespace klovi::voice {

// A line that cannot be written is lost: a diagnostic has nowhere else to
// go.
void standardErrorLine(std::string_view prefix, std::string_view line);

}  // namespace klovi::voice
