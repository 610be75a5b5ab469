// The application in front on an X11 display: the window the window
// manager names active (_NET_ACTIVE_WINDOW), else the top-level window
// holding the keyboard focus, described by its WM_CLASS and _NET_WM_PID.
//
// Threads: any thread; calls are serialised by the object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace klovi::platform::x11 {

struct FrontWindow {
  // WM_CLASS: the class ("Gedit") and the instance ("gedit"); empty when
  // the window sets none.
  std::string className;
  std::string instanceName;
  // _NET_WM_PID, when the window sets it.
  std::optional<pid_t> pid;

  bool operator==(const FrontWindow&) const = default;
};

class FrontApp {
 public:
  virtual ~FrontApp() = default;

  // The front window now; nothing when no window has the focus, the
  // focused window vanished while it was read, or the display is gone.
  // Blocks for a few round trips.
  virtual std::optional<FrontWindow> front() = 0;
};

// The front application on the display `name` (":N"), or nothing when the
// display is unavailable.
std::unique_ptr<FrontApp> openXFrontApp(const std::string& name);

}  // namespace klovi::platform::x11
