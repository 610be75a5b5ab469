// The application in front on an X11 display: the window the window
// manager names active (_NET_ACTIVE_WINDOW), else the top-level window
// holding the keyboard focus, described by its WM_CLASS and _NET_WM_PID;
// and, read with it, where keys go.
//
// Threads: any thread; calls are serialised by the object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "klovi/platform/x11/x_key_events.h"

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

// The front window and where keys go, as one moment saw them.
struct FrontFocus {
  // As FrontApp::front() reads it.
  std::optional<FrontWindow> front;
  // Where a key pressed now goes (KeyEvents::keyWindow()) when that is in
  // the front window (or in the frame a window manager put around it), or
  // when no front window is named; 0 when keys go nowhere, or to a window
  // other than the one named front: the name would not say where they go.
  KeyWindow keys = 0;

  bool operator==(const FrontFocus&) const = default;
};

class FrontApp {
 public:
  virtual ~FrontApp() = default;

  // The front window now; nothing when no window has the focus, the
  // focused window vanished while it was read, or the display is gone.
  // Blocks for a few round trips.
  virtual std::optional<FrontWindow> front() = 0;

  // The front window and where keys go, read under one grab of the server
  // so that nothing another client does comes between them; nothing of
  // either when the display is gone or a window vanished while it was read.
  // Blocks for a few round trips, holding other clients up meanwhile.
  virtual FrontFocus frontAndFocus() = 0;
};

// The front application on the display `name` (":N"), or nothing when the
// display is unavailable.
std::unique_ptr<FrontApp> openXFrontApp(const std::string& name);

}  // namespace klovi::platform::x11
