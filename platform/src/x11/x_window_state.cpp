#include "klovi/platform/x11/x_window_state.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace klovi::platform::x11 {
namespace {

constexpr long kNetWmStateAdd = 1;
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
// A request from a normal application, as EWMH's source indication has it.
constexpr long kSourceApplication = 1;

void askWindowManager(Display* dpy, Window window, Atom message, long first, long second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = message;
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = kSourceApplication;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
}

}  // namespace

void keepOnAllDesktops(_XDisplay* display, unsigned long window) {
  if (display == nullptr || window == 0) return;
  Display* dpy = display;
  const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  const Atom sticky = XInternAtom(dpy, "_NET_WM_STATE_STICKY", False);
  const Atom desktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);

  // The states the toolkit set (above the others, skip the task bar) stay:
  // sticky joins them, once.
  std::vector<Atom> states;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, state, 0, 64, False, XA_ATOM, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (actual == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      states.assign(atoms, atoms + count);
    }
    XFree(data);
  }
  if (std::find(states.begin(), states.end(), sticky) == states.end()) states.push_back(sticky);
  XChangeProperty(dpy, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()),
                  static_cast<int>(states.size()));
  const unsigned long all = kAllDesktops;
  XChangeProperty(dpy, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&all), 1);
  askWindowManager(dpy, window, state, kNetWmStateAdd, static_cast<long>(sticky));
  askWindowManager(dpy, window, desktop, static_cast<long>(kAllDesktops), 0);
  XFlush(dpy);
}

}  // namespace klovi::platform::x11
