// Appending to the usage ledger "usage.jsonl" in the state folder.
//
// Several processes append to the ledger without a lock: each line reaches
// the file in one write on a descriptor opened in append mode, so lines of
// different writers never interleave within a line.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace klovi::platform {
class Environment;
class FileSystem;
}  // namespace klovi::platform

namespace klovi::engine {

// The state folder: KLOVI_STATE_DIR trimmed when not empty, else the home
// folder (HOME trimmed, else the user's home from the system) joined with
// ".local/state/klovi" (relative when no home folder can be found).
std::string usageStateDirectory(platform::Environment& env);

// Appends `line` and a newline to "usage.jsonl" in the state folder,
// creating the folder (owner-only) and the file (mode 0600). Never fails its
// caller: a ledger that cannot be opened (a symbolic link is not followed),
// is not a regular file, or takes a short write costs one "usage-ledger: "
// line on `err` and no more.
void appendUsageLine(platform::FileSystem& fs, platform::Environment& env,
                     std::string_view line, std::ostream& err);

// Removes the group and other permission bits of the folder at `directory`
// (symbolic links in the path resolved). Quiet on every failure.
void restrictToOwner(platform::FileSystem& fs, const std::string& directory);

}  // namespace klovi::engine
