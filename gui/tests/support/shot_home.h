// The folder a window's shot program stands on when a smoke test runs it
// under a private X server: a home whose first run is finished, a state
// folder, a private runtime folder, a folder for the grabs (`shots/`) and a
// resource root (`root/`, for KLOVI_DEV_REPO) whose record-start succeeds.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::testing {

// The user defaults of a finished first run whose quick notes were already
// migrated, so that nothing runs before the window but what a test asks.
inline constexpr std::string_view kFinishedFirstRun =
    "{\"wizard.completed\":true,\"voiceCapture.flipMigration.v1\":true}";

// Lays the folders out in `tmp`, with `defaults` as the user defaults and
// `env` as the settings file.
inline void layShotHome(const klovi::testing::TempDir& tmp, std::string_view defaults,
                        std::string_view env) {
  for (const char* folder : {"home/.config/klovi", "state", "run", "shots", "root/bin"}) {
    std::filesystem::create_directories(tmp / folder);
  }
  ::chmod((tmp / "run").c_str(), 0700);
  klovi::testing::writeFile(tmp / "root/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "root/bin/record-start").c_str(), 0755);
  klovi::testing::writeFile(tmp / "home/.config/klovi/user-defaults.json", defaults);
  klovi::testing::writeFile(tmp / "home/.config/klovi/env", env);
}

// The whole environment of a shot program over the folders of `tmp`, on
// the X platform, with `more` after it (a session bus, say).
inline std::vector<std::string> shotEnvironment(const klovi::testing::TempDir& tmp,
                                                std::vector<std::string> more = {}) {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "HOME=" + (tmp / "home"),
      "KLOVI_STATE_DIR=" + (tmp / "state"), "XDG_RUNTIME_DIR=" + (tmp / "run"),
      "KLOVI_DEV_REPO=" + (tmp / "root"), "TMPDIR=" + (tmp / "run"),
      // Read only by a sanitizer build.
      std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// What a shot program said before its "a11y: ready" line, or all it said
// if it ended first.
inline std::string linesBeforeReady(klovi::testing::ChildProcess& shot) {
  std::string said;
  for (std::string line; (line = shot.readLine()) != "a11y: ready\n";) {
    if (line.empty()) break;
    said += line;
  }
  return said;
}

}  // namespace klovi::gui::testing
