// The folders a klovi-app child process of a test stands on: a home, a
// state folder, a private runtime folder, a `bin/` put first on PATH and a
// resource root (`root/`, for KLOVI_DEV_REPO) whose record-start succeeds.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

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

// An installation of its own under `tmp/install`, whose `klovi` (which the
// application runs from its start, for the outbox count) starts a helper
// of its own, writes "<its pid> <the helper's pid>" to `started`, then
// hangs. It hangs in a `sleep` of its own rather than a shell's `wait`: a
// shell would reap the helper if that died first, and its end would be no
// event for the test. Gives the installed klovi-app's path.
inline std::string layHangingInstall(const klovi::testing::TempDir& tmp,
                                     const std::string& started) {
  std::filesystem::create_directories(tmp / "install/bin");
  std::filesystem::create_directories(tmp / "install/share/klovi/bin");
  const std::string program = tmp / "install/bin/klovi-app";
  std::filesystem::copy_file(KLOVI_APP, program);
  for (const auto& [name, body] : std::map<std::string, std::string>{
           {"record-start", "exit 0\n"},
           {"klovi", "sleep 1000 &\necho \"$$ $!\" > '" + started + "'\nexec sleep 1000\n"}}) {
    const std::string script = tmp / ("install/share/klovi/bin/" + name);
    klovi::testing::writeFile(script, "#!/bin/bash\n" + body);
    ::chmod(script.c_str(), 0755);
  }
  return program;
}

}  // namespace klovi::gui::app::testing
