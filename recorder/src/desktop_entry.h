// The desktop entry the recorder's banners name (desktop-entry
// "klovi-recorder"): a desktop asked to route a click that came after the
// banner's poster ended starts the program this entry names, without
// arguments. It is written at run time, from the running recorder's own
// location, under the user's data folder
// ($XDG_DATA_HOME/applications/klovi-recorder.desktop, $XDG_DATA_HOME
// being ~/.local/share when unset or not absolute), which the desktop reads
// before any installed entry: a moved or second install sends its clicks to
// its own recorder. Icon is the install's own icon
// (<prefix>/share/icons/hicolor/scalable/apps/klovi.svg beside the program's
// bin/) when there is one, else the theme's "klovi".
//
// Threading: any thread; blocks on the file system.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "klovi/platform/environment.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::recorder {

inline constexpr const char* kDesktopEntryName = "klovi-recorder.desktop";

// The entry's text for the recorder at `program` with the icon `icon` (a
// theme name or an absolute path), as desktop-file-validate accepts it;
// none when either holds a control character, which no entry can carry.
std::optional<std::string> recorderDesktopEntryText(const std::string& program,
                                                    const std::string& icon);

// Where the entry goes; none without a home folder.
std::optional<std::string> recorderDesktopEntryPath(platform::Environment& env);

// Writes the entry for `programDir`/klovi-recorder, atomically and only when
// what is there differs (mode 0644, its folder made as needed). Answers
// whether it wrote. Errors: invalidArgument for a path no entry can carry,
// notFound without a home folder, and the file system's own.
[[nodiscard]] std::expected<bool, platform::Error> refreshRecorderDesktopEntry(
    platform::FileSystem& fs, platform::Environment& env, const std::string& programDir);

}  // namespace klovi::recorder
