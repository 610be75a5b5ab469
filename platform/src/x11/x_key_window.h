// Where a key pressed now goes on an X display, for the facilities that
// must agree on it: the key events, which send only while it stays the
// window they were aimed at, and the front application, which reads it with
// the window it names.
//
// Threads: as the connection's owner (see x_display.h).
#pragma once

#include <X11/Xlib.h>

namespace klovi::platform::x11 {

// The focus window; where the focus follows the pointer, or sits on the
// root window (whose keys go to whatever is under the pointer), the deepest
// window under the pointer. None when keys go nowhere.
Window keyWindowOf(Display* dpy);

// The child of the root window that holds `window` (a window manager's
// frame, or the window itself where nothing reparents it); None for the
// root window, None, or a window that is gone.
Window topLevelOf(Display* dpy, Window window);

}  // namespace klovi::platform::x11
