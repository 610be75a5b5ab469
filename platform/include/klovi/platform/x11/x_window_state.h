// Window-manager states of a client's own top-level window, as the
// freedesktop window-manager hints (EWMH) name them: the stand-in for a
// panel that joins every space of the desktop.
//
// The toolkit owns the connection and the window; these calls only add to
// what it set. Without a window manager nothing acts on a request, but the
// state is still recorded on the window, where a later manager reads it.
//
// Threads: the thread that owns the connection (the toolkit's main thread).
#pragma once

struct _XDisplay;

namespace klovi::platform::x11 {

// Asks for `window` (a mapped top-level window of `display`) to show on
// every desktop: _NET_WM_STATE_STICKY added to its _NET_WM_STATE and
// _NET_WM_DESKTOP set to all desktops, both as the window's properties
// and as requests to the window manager. A null display does nothing.
// Never blocks on the server (the requests are flushed, not waited for).
void keepOnAllDesktops(_XDisplay* display, unsigned long window);

}  // namespace klovi::platform::x11
