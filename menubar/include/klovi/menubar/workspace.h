// menubar::Workspace: what the helper asks of the desktop: open a file with
// the user's application for it, and start the Klovi application, both as
// programs of their own that the helper does not wait for.
//
// Files open through the desktop's opener (xdg-open, or another program
// given), started detached in a session of its own, its streams on
// /dev/null, the helper's environment.
//
// Threading: any thread; nothing here waits for what it starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::menubar {

class Workspace {
 public:
  static constexpr std::string_view kDesktopOpener = "/usr/bin/xdg-open";
  static constexpr std::string_view kApplicationName = "klovi-app";

  // Requires: the references outlive the object.
  Workspace(platform::ProcessTable& processes, platform::FileSystem& fs, platform::Environment& env,
            std::string opener = std::string(kDesktopOpener));

  // Opens the file at `path` (absolute) with the opener. Nothing is
  // reported when it cannot start.
  void openFile(const std::string& path);

  // The Klovi application: klovi-app beside `ownProgram` (the helper's own
  // program, links resolved), else the first klovi-app on PATH; none when
  // neither is an executable file.
  std::optional<std::string> companionApp(const std::string& ownProgram);
  // Starts `application` detached. Nothing is reported when it cannot.
  void openApplication(const std::string& application);

  // A running copy of the application, named by its pid and start time.
  struct Companion {
    pid_t pid = 0;
    double startedAt = 0;
    friend bool operator==(const Companion&, const Companion&) = default;
  };
  // The user's running processes whose program is named klovi-app, in this
  // desktop session (the session bus of DBUS_SESSION_BUS_ADDRESS).
  std::vector<Companion> runningCompanions();
  // Asks `companion` to quit (SIGTERM), when it still is that process.
  void terminate(const Companion& companion);
  // Whether `companion` has ended (its pid names no process that started
  // then).
  bool hasEnded(const Companion& companion);

 private:
  bool isExecutableFile(const std::string& path);

  platform::ProcessTable& processes_;
  platform::FileSystem& fs_;
  platform::Environment& env_;
  std::string opener_;
};

}  // namespace klovi::menubar
