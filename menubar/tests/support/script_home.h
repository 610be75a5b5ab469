// Test support: recorder scripts of the test's own, as executables in a
// temporary home's ~/.local/bin (where the helper looks first) or in a
// resource root's bin/.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "klovi/testing/file_contents.h"

namespace klovi::menubar::testing {

// Writes the shell script `body` to `path` (its folder made), mode 0755,
// as a new file: a shell still running the old one goes on reading it.
inline void writeScript(const std::string& path, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::remove(path);
  klovi::testing::writeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

}  // namespace klovi::menubar::testing
