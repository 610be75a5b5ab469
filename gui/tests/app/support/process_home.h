// The folders a klovi-app child process of a test stands on: a home, a
// state folder, a private runtime folder, a `bin/` put first on PATH and a
// resource root (`root/`, for KLOVI_DEV_REPO) whose record-start succeeds.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::app::testing {

inline void layProcessHome(const klovi::testing::TempDir& tmp) {
  for (const char* folder : {"home", "root/bin", "state", "bin"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  std::filesystem::create_directories(tmp / "run");
  ::chmod((tmp / "run").c_str(), 0700);
  klovi::testing::writeFile(tmp / "root/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "root/bin/record-start").c_str(), 0755);
}

}  // namespace klovi::gui::app::testing
