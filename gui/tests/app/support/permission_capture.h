// Test support: the permission check's test capture as a test that ends it
// early finds it: its folder in the application's TMPDIR, and what a
// capture stopped by a quit must leave behind.
//
// Threads: any.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace klovi::gui::app::testing {

// The check's test folder in `tmp`, once there is one.
std::optional<std::filesystem::path> permissionCheckFolder(const std::filesystem::path& tmp);

// Checks a stopped capture: its log (`keptLog`, a second name that outlives
// its folder) ends at the signal, its `recorder` is gone, no test folder is
// left in `tmp`, and the capture lock under `stateDir` is free.
void expectCaptureStopped(const std::string& keptLog, pid_t recorder,
                          const std::filesystem::path& tmp, const std::string& stateDir);

}  // namespace klovi::gui::app::testing
