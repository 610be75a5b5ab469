// general::systemVersion: the name and version of the operating system as
// people read it, for the feedback diagnostics: PRETTY_NAME of os-release
// ("Debian GNU/Linux 12 (bookworm)").
//
// Threading: any thread; systemVersion() blocks on two small file reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::gui::general {

// The value of PRETTY_NAME in os-release text (shell-like assignments, one
// a line; a value in double quotes may escape $ " \ ` with a backslash, one
// in single quotes is taken as it stands); the last assignment wins. None
// when no assignment gives a non-empty value.
std::optional<std::string> prettyName(std::string_view osRelease);

// PRETTY_NAME of `root`/etc/os-release, else of `root`/usr/lib/os-release
// (the two places systems keep it); "Linux" when neither names one.
std::string systemVersion(platform::FileSystem& fs, const std::string& root = {});

}  // namespace klovi::gui::general
