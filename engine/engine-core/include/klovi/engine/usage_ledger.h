// Appending to the usage ledger "usage.jsonl" in the state folder, a ledger
// in the platform's ledger line format (platform/FORMAT.md, "Ledger line").
//
// Several processes append to the ledger with no lock of the system's own:
// each append takes the advisory lock (flock) of the ledger file itself while
// it cuts a torn last line left by a writer that died and writes its line in
// one append-mode write, so lines of different writers never interleave and
// a new line never joins torn bytes. Readers take no lock.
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
// creating the folder (owner-only) and the file (mode 0600), after cutting a
// torn last line. Blocks while another writer holds the ledger's lock (only
// for the length of its append); where the file system refuses the lock,
// the line is still appended (platform/ledger_writer.h). Never fails its
// caller: a ledger that cannot be opened (a symbolic link is not followed),
// is not a regular file (a FIFO included), or takes a short or failed write
// costs one "usage-ledger: " line on `err` and no more. `line` must not hold
// a line feed (else it is refused the same way).
void appendUsageLine(platform::FileSystem& fs, platform::Environment& env, std::string_view line,
                     std::ostream& err);

// Removes the group and other permission bits of the folder at `directory`
// (symbolic links in the path resolved). Quiet on every failure.
void restrictToOwner(platform::FileSystem& fs, const std::string& directory);

}  // namespace klovi::engine
