#include "klovi/platform/x11/x_front_app.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <vector>

#include "klovi/platform/x11/x_display.h"
#include "x_key_window.h"

namespace klovi::platform::x11 {
namespace {

// How deep below a top-level frame the client window is looked for: window
// managers reparent a client into one or two frames.
constexpr int kClientDepth = 3;

class XFrontApp final : public FrontApp {
 public:
  explicit XFrontApp(std::unique_ptr<XDisplay> display)
      : display_(std::move(display)), dpy_(display_->raw()) {
    active_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
  }

  std::optional<FrontWindow> front() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_->lost()) return std::nullopt;
    (void)display_->takeError();
    std::optional<FrontWindow> front = describe(frontWindow());
    // A window destroyed while it was read gives BadWindow somewhere above:
    // what was read cannot be trusted.
    if (display_->takeError().has_value()) return std::nullopt;
    return front;
  }

  FrontFocus frontAndFocus() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_->lost()) return {};
    // Every call ends waiting for the server, so no earlier request can
    // still fail: the error left over is dropped without a round trip.
    display_->discardError();
    XGrabServer(dpy_);
    const Window keys = keyWindowOf(dpy_);
    const Window window = frontWindow();
    FrontFocus read{describe(window), 0};
    if (keys != None &&
        (keys == window || window == None || topLevelOf(dpy_, keys) == topLevelOf(dpy_, window))) {
      read.keys = keys;
    }
    XUngrabServer(dpy_);
    if (display_->takeError().has_value()) return {};
    return read;
  }

 private:
  // The window the window manager names active, else the focus window's
  // top level; None when there is neither.
  Window frontWindow() {
    const Window window = activeWindow();
    return window != None ? window : focusTopLevel();
  }

  // `window`'s WM_CLASS and _NET_WM_PID (of the client window below it
  // that carries the class); nothing for None.
  std::optional<FrontWindow> describe(Window window) {
    if (window == None) return std::nullopt;
    const Window client = withClass(window, kClientDepth);
    FrontWindow front;
    XClassHint hint{};
    if (client != None && XGetClassHint(dpy_, client, &hint) != 0) {
      if (hint.res_class != nullptr) front.className = hint.res_class;
      if (hint.res_name != nullptr) front.instanceName = hint.res_name;
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (hint.res_name != nullptr) XFree(hint.res_name);
    }
    front.pid = cardinal(client != None ? client : window, pid_);
    return front;
  }

  std::optional<unsigned long> property32(Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, window, property, 0, 1, False, type, &actual, &format, &count,
                           &after, &data) != Success) {
      return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (data != nullptr && actual == type && format == 32 && count == 1) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
  }

  std::optional<pid_t> cardinal(Window window, Atom property) {
    const auto value = property32(window, property, XA_CARDINAL);
    if (!value || *value == 0 || *value > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(*value);
  }

  Window activeWindow() {
    const auto value = property32(DefaultRootWindow(dpy_), active_, XA_WINDOW);
    return value ? static_cast<Window>(*value) : None;
  }

  Window focusTopLevel() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus == PointerRoot) return None;
    return topLevelOf(dpy_, focus);
  }

  // The window at or below `window` that carries WM_CLASS, breadth first.
  Window withClass(Window window, int depth) {
    std::vector<Window> level{window};
    for (int d = 0; d <= depth && !level.empty(); ++d) {
      std::vector<Window> next;
      for (const Window candidate : level) {
        XClassHint hint{};
        if (XGetClassHint(dpy_, candidate, &hint) != 0) {
          if (hint.res_class != nullptr) XFree(hint.res_class);
          if (hint.res_name != nullptr) XFree(hint.res_name);
          return candidate;
        }
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy_, candidate, &rootReturn, &parent, &children, &count) != 0 &&
            children != nullptr) {
          next.insert(next.end(), children, children + count);
          XFree(children);
        }
      }
      level = std::move(next);
    }
    return None;
  }

  std::mutex mutex_;
  std::unique_ptr<XDisplay> display_;
  Display* dpy_;
  Atom active_;
  Atom pid_;
};

}  // namespace

std::unique_ptr<FrontApp> openXFrontApp(const std::string& name) {
  auto display = XDisplay::open(name);
  if (!display) return nullptr;
  return std::make_unique<XFrontApp>(std::move(display));
}

}  // namespace klovi::platform::x11
