// platform::findProgram and openWithDesktop: the desktop's opener, the
// stand-in for the system's "open this with its application" call. A link
// or a folder goes to xdg-open, found along a search path the caller names
// (its PATH), started detached by the one spawner.
//
// Threading: any thread. Neither waits for the opener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::platform {

// The first regular file named `name` that this process may execute, in
// the absolute folders of `searchPath` (":"-separated, in order; empty and
// relative entries are skipped, so a path of none finds nothing). None
// when there is none; `name` holding a "/" finds nothing.
std::optional<std::string> findProgram(std::string_view name, std::string_view searchPath,
                                       FileSystem& fs);

// Hands `target` (a link, or an absolute path to show) to xdg-open found
// along `searchPath`, as its one argument, launched detached through
// `processes`. True when the opener started; false, starting nothing, for
// an empty target or one beginning with "-" (never read as an option) and
// when no opener is found; false when it cannot be started.
bool openWithDesktop(const std::string& target, std::string_view searchPath, FileSystem& fs,
                     ProcessTable& processes);

}  // namespace klovi::platform
