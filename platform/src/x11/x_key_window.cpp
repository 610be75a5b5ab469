/*
 * Works by asking the server afresh on each call and walking the window tree, one round trip per
 * level: down from the root through the child under the pointer, or up through the parents to the
 * root.
 */
#include "x_key_window.h"

namespace klovi::platform::x11 {

Window keyWindowOf(Display* dpy) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  const Window root = DefaultRootWindow(dpy);
  // A focus of None is returned as it stands.
  if (focus != PointerRoot && focus != root) return focus;
  Window current = root;
  for (;;) {
    Window rootReturn = None;
    Window child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // Zero means the pointer is on another screen.
    if (XQueryPointer(dpy, current, &rootReturn, &child, &x, &y, &wx, &wy, &mask) == 0) {
      return None;
    }
    if (child == None) return current;
    current = child;
  }
}

Window topLevelOf(Display* dpy, Window window) {
  const Window root = DefaultRootWindow(dpy);
  Window current = window;
  for (;;) {
    if (current == None || current == root) return None;
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, current, &rootReturn, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    if (parent == root) return current;
    current = parent;
  }
}

}  // namespace klovi::platform::x11
