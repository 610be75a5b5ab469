// What the application reads in one line of an armed klovi-recorder's status
// pipe (the words are the recorder's own, klovi/recorder/armed_lines.h): the
// armed line, the ready line and a release. Pure functions of the line, safe
// from every thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::voice::armed {

// The pid of an armed line: the whole line is "armed, pid=" and decimal
// digits naming a positive 32-bit number. None for anything else (a sign, a
// zero, a number past 2^31-1, any text before or after).
std::optional<std::int32_t> armedPid(std::string_view line);

// The pid of a ready line: the line does not begin with "[quicknote]" and
// holds, anywhere, "ready, pid=" followed by decimal digits; the first such
// place counts, and its whole run of digits must name a positive 32-bit
// number. None otherwise. The same rule reads a cold launch's log line.
std::optional<std::int32_t> readyPid(std::string_view line);

// The release reason: the whole line when it begins with "released " (with
// its blank), else none.
std::optional<std::string> releasedReason(std::string_view line);

}  // namespace klovi::voice::armed

namespace klovi::voice::armed {

// The recorder's pid in a log: the newest line (last first; empty lines and
// lines beginning with "[quicknote]" skipped) whose readyPid() gives one.
std::optional<std::int32_t> readyPidInLog(std::string_view log);

}  // namespace klovi::voice::armed
