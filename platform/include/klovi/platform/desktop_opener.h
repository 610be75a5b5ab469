// platform::findProgram and openWithDesktop: the desktop's opener, the
// stand-in for the system's "open this with its application" call. A link
// or a folder goes to xdg-open, found along a search path the caller names
// (its PATH), started detached by the one spawner.
//
// Threading: any thread. findProgram and openWithDesktop never wait for
// the opener; openWithDesktopChecked blocks for at most a second of its
// clock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::platform {

// Why the desktop's opener did not take a target.
struct DesktopOpenFailure {
  enum class Kind {
    refused,       // an empty target or one beginning with "-": nothing started
    noOpener,      // no xdg-open along the search path
    notStarted,    // it could not be started
    openerFailed,  // it ended at once without opening (no application for the link)
  };
  Kind kind = Kind::openerFailed;
  // openerFailed: the opener's exit status, or the signal that ended it.
  int status = 0;
  bool signaled = false;

  friend bool operator==(const DesktopOpenFailure&, const DesktopOpenFailure&) = default;
};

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

// The same hand-off, started by the one spawner in a session of its own
// with its streams on /dev/null, given a second of `clock`'s time to say
// that it failed (xdg-open ends at once with status 3 or 4 when nothing on
// this computer opens the link). Success: it ended with status 0, or was
// still running a second later (an opener that stays with the application
// it started is left to run and reaped when it ends). Errors: as the
// failure's kinds say.
[[nodiscard]] std::expected<void, DesktopOpenFailure> openWithDesktopChecked(
    const std::string& target, std::string_view searchPath, FileSystem& fs,
    Clock& clock = Clock::real());

}  // namespace klovi::platform
