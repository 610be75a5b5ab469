// voice::AccessibilitySettings: the desktop's settings program that turns
// its accessibility bus (assistive technologies) on, where one is
// installed: GNOME's, KDE Plasma's, Xfce's or MATE's, each opened at its
// accessibility panel.
//
// Threading: any thread; find() reads the file system only, open() starts
// the program and does not wait for it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::voice::AccessibilitySettings {

struct Program {
  std::string path;
  std::vector<std::string> arguments;
  bool operator==(const Program&) const = default;
};

// The first of gnome-control-center (universal-access), systemsettings or
// systemsettings5 (kcm_access), xfce4-accessibility-settings and
// mate-at-properties that this process may run along `searchPath` (PATH's
// value); none when the desktop has none of them.
std::optional<Program> find(std::string_view searchPath, platform::FileSystem& fs);

// Starts `program` detached. Errors: as ProcessTable::launchDetached.
[[nodiscard]] std::expected<void, platform::Error> open(const Program& program,
                                                        platform::ProcessTable& processes);

}  // namespace klovi::voice::AccessibilitySettings
