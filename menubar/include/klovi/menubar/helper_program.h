// menubar::runHelper: klovi-menubar as a program: the status item and its
// controller over the seams main picked, run on the application's event
// loop until the user quits or a SIGTERM or SIGINT arrives, both of which
// end it with status 0.
//
// Threading: the application's main thread; returns when the loop ends.
#pragma once

#include <QApplication>
#include <functional>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/session_bus_watch.h"
#include "klovi/platform/time_zone.h"

namespace klovi::menubar {

// The real seams, as main picked them. Every reference must outlive the
// run.
struct HelperSystem {
  platform::FileSystem& fs;
  platform::Environment& env;
  platform::Clock& clock;
  platform::ProcessTable& processes;
  platform::TimeZone zone;
  // The helper's own program, links resolved.
  std::string ownProgram;
  // The resource root (share/klovi), where "MenuBarIcon.png" and the
  // recorder scripts lie, and the install prefix's.
  std::string resourceRoot;
  std::string installResourceRoot;
  // The X display (DISPLAY) for global hotkeys; empty: none.
  std::string display;
  // The session bus; none when there is no connection to watch.
  platform::SessionBusWatch* bus = nullptr;
  // Whether a panel shows status items now.
  std::function<bool()> trayPresent;
  // The system log: one line, without a line feed.
  std::function<void(std::string_view)> log;
  // What is told to whoever started the helper (standard error): one line,
  // without a line feed.
  std::function<void(std::string_view)> trace;
  // The read end of platform::TerminationSignals; -1: none.
  int terminationFd = -1;
};

// Runs the helper; the exit status (0).
int runHelper(QApplication& app, HelperSystem& system);

}  // namespace klovi::menubar
