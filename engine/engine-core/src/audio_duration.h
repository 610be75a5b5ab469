// The playing time of an audio file, for the usage-ledger line.
//
// Safe on any thread; blocks for at most about five seconds.
#pragma once

#include <optional>
#include <string>

namespace klovi::platform {
class Clock;
class FileSystem;
}  // namespace klovi::platform

namespace klovi::engine {

// Seconds of audio in the file at `path`, read through `fs`, when positive
// and finite. None for an absent or empty path, a path whose own status (a
// symbolic link is not followed) is not a regular file, a file that is not
// audio, or a probe that did not finish within five seconds on `clock`.
std::optional<double> audioDuration(platform::FileSystem& fs, platform::Clock& clock,
                                    const std::optional<std::string>& path);

}  // namespace klovi::engine
