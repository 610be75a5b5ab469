// An X client that plays the front application for the insertion tests: a
// window that takes the focus (and names itself active, as a window
// manager would), sets WM_CLASS and _NET_WM_PID, and appends every piece of
// text it receives to a file: typed keys as UTF-8, and CLIPBOARD's
// UTF8_STRING when Ctrl+V is pressed.
//
//   x_text_sink OUTPUT CLASS        (DISPLAY from the environment)
//
// It prints "ready" once it has the focus, then takes one command a line
// on standard input, each answered by one line:
//   own TEXT   owns CLIPBOARD with TEXT (UTF8_STRING) and a small PNG
//              (image/png)                                  -> "owned"
//   grab       grabs the keyboard         -> "grabbed" or "grab-refused"
//   ungrab     lets it go                                   -> "ungrabbed"
//   focus      names itself active and takes the focus      -> "focused"
//   take       takes the focus, as a client may without the window
//              manager's say (no active window change)      -> "taken"
//   notify N   prints "received N" once N bytes of text have arrived
//              (at once when they already have)             -> "armed"
//   yield      gives the focus to nobody, no active window  -> "yielded"
//   sync       handles every event the server has sent      -> "synced N"
//              (N: bytes written to OUTPUT so far)
// A paste's arrival prints "pasted N" (N: the bytes pasted).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first bytes of a PNG file, enough for a clipboard to carry an image.
const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDRsink";

struct Sink {
  Display* dpy = nullptr;
  Window window = None;
  FILE* out = nullptr;
  std::size_t written = 0;
  Atom clipboard, targets, utf8, png, property, active, pid, timestamp;
  std::string ownedText;
  bool owning = false;
  Time lastTime = CurrentTime;
  // The byte count "notify" waits for; 0: none.
  std::size_t notifyAt = 0;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void notifyIfReached(Sink& sink) {
  if (sink.notifyAt != 0 && sink.written >= sink.notifyAt) {
    say("received " + std::to_string(sink.notifyAt));
    sink.notifyAt = 0;
  }
}

// Buffered: a key costs the sink no write of its own, as in a real editor;
// "sync" and a paste flush.
void append(Sink& sink, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), sink.out);
  sink.written += bytes.size();
  notifyIfReached(sink);
}

std::string utf8Of(unsigned long point) {
  std::string out;
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (point >> 6)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3f)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3f)));
  }
  return out;
}

// The text a keysym stands for: Latin-1 and Unicode keysyms, Return and
// Tab; nothing for modifiers and the rest.
std::string textOf(KeySym symbol) {
  if (symbol == XK_Return || symbol == XK_KP_Enter) return "\n";
  if (symbol == XK_Tab) return "\t";
  if ((symbol >= 0x20 && symbol <= 0x7e) || (symbol >= 0xa0 && symbol <= 0xff)) {
    return utf8Of(symbol);
  }
  if ((symbol & 0xff000000) == 0x01000000) return utf8Of(symbol & 0x00ffffff);
  return {};
}

// The window is named active before it takes the focus, so whoever sees
// the focus here also sees it named.
void focus(Sink& sink) {
  const unsigned long window = sink.window;
  XChangeProperty(sink.dpy, DefaultRootWindow(sink.dpy), sink.active, XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
  XSetInputFocus(sink.dpy, sink.window, RevertToParent, sink.lastTime);
  XSync(sink.dpy, False);
}

void serve(Sink& sink, const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  const Atom property = request.property == None ? request.target : request.property;
  if (sink.owning && request.selection == sink.clipboard) {
    if (request.target == sink.targets) {
      const unsigned long atoms[] = {sink.targets, sink.utf8, sink.png};
      XChangeProperty(sink.dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms), 3);
      reply.property = property;
    } else if (request.target == sink.utf8) {
      XChangeProperty(sink.dpy, request.requestor, property, sink.utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(sink.ownedText.data()),
                      static_cast<int>(sink.ownedText.size()));
      reply.property = property;
    } else if (request.target == sink.png) {
      XChangeProperty(sink.dpy, request.requestor, property, sink.png, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kPng), sizeof kPng - 1);
      reply.property = property;
    }
  }
  XSendEvent(sink.dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(sink.dpy);
}

void handle(Sink& sink, XEvent& event) {
  switch (event.type) {
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);
      break;
    case KeyPress: {
      sink.lastTime = event.xkey.time;
      const KeySym symbol = XLookupKeysym(&event.xkey, 0);
      if ((event.xkey.state & ControlMask) != 0) {
        if (symbol == XK_v) {
          XConvertSelection(sink.dpy, sink.clipboard, sink.utf8, sink.property, sink.window,
                            event.xkey.time);
          XFlush(sink.dpy);
        }
        break;
      }
      // Shift picks the key's second symbol, as a text field would.
      const KeySym shifted = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
      append(sink, textOf(shifted != NoSymbol ? shifted : symbol));
      break;
    }
    case SelectionNotify: {
      if (event.xselection.property == None) {
        say("pasted 0");
        break;
      }
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(sink.dpy, sink.window, sink.property, 0, 1 << 24, True, AnyPropertyType,
                         &type, &format, &count, &after, &data);
      std::string bytes;
      if (data != nullptr) {
        bytes.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
      }
      append(sink, bytes);
      std::fflush(sink.out);
      say("pasted " + std::to_string(bytes.size()));
      break;
    }
    case SelectionRequest:
      serve(sink, event.xselectionrequest);
      break;
    case SelectionClear:
      sink.owning = false;
      break;
    case PropertyNotify:
      sink.lastTime = event.xproperty.time;
      break;
    default:
      break;
  }
}

void drain(Sink& sink) {
  while (XPending(sink.dpy) > 0) {
    XEvent event;
    XNextEvent(sink.dpy, &event);
    handle(sink, event);
  }
}

Time serverTime(Sink& sink) {
  XChangeProperty(sink.dpy, sink.window, sink.timestamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  for (;;) {
    XEvent event;
    XNextEvent(sink.dpy, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == sink.timestamp) {
      return event.xproperty.time;
    }
    handle(sink, event);
  }
}

void command(Sink& sink, const std::string& line) {
  if (line.rfind("own ", 0) == 0) {
    sink.ownedText = line.substr(4);
    sink.owning = true;
    XSetSelectionOwner(sink.dpy, sink.clipboard, sink.window, serverTime(sink));
    XSync(sink.dpy, False);
    say("owned");
  } else if (line == "grab") {
    const int answer =
        XGrabKeyboard(sink.dpy, sink.window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    say(answer == GrabSuccess ? "grabbed" : "grab-refused");
  } else if (line == "ungrab") {
    XUngrabKeyboard(sink.dpy, CurrentTime);
    XSync(sink.dpy, False);
    say("ungrabbed");
  } else if (line == "focus") {
    focus(sink);
    say("focused");
  } else if (line == "take") {
    XSetInputFocus(sink.dpy, sink.window, RevertToParent, CurrentTime);
    XSync(sink.dpy, False);
    say("taken");
  } else if (line.rfind("notify ", 0) == 0) {
    say("armed");
    sink.notifyAt = std::stoul(line.substr(7));
    notifyIfReached(sink);
  } else if (line == "yield") {
    XSetInputFocus(sink.dpy, None, RevertToNone, CurrentTime);
    XDeleteProperty(sink.dpy, DefaultRootWindow(sink.dpy), sink.active);
    XSync(sink.dpy, False);
    say("yielded");
  } else if (line == "sync") {
    XSync(sink.dpy, False);
    drain(sink);
    std::fflush(sink.out);
    say("synced " + std::to_string(sink.written));
  } else {
    say("unknown");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: x_text_sink OUTPUT CLASS\n", stderr);
    return 2;
  }
  Sink sink;
  sink.dpy = XOpenDisplay(nullptr);
  if (sink.dpy == nullptr) {
    std::fputs("x_text_sink: no display\n", stderr);
    return 1;
  }
  sink.out = std::fopen(argv[1], "wb");
  if (sink.out == nullptr) return 1;
  sink.clipboard = XInternAtom(sink.dpy, "CLIPBOARD", False);
  sink.targets = XInternAtom(sink.dpy, "TARGETS", False);
  sink.utf8 = XInternAtom(sink.dpy, "UTF8_STRING", False);
  sink.png = XInternAtom(sink.dpy, "image/png", False);
  sink.property = XInternAtom(sink.dpy, "SINK_PASTE", False);
  sink.active = XInternAtom(sink.dpy, "_NET_ACTIVE_WINDOW", False);
  sink.pid = XInternAtom(sink.dpy, "_NET_WM_PID", False);
  sink.timestamp = XInternAtom(sink.dpy, "SINK_TIME", False);

  sink.window =
      XCreateSimpleWindow(sink.dpy, DefaultRootWindow(sink.dpy), 0, 0, 200, 100, 0, 0, 0xffffff);
  XSelectInput(sink.dpy, sink.window,
               KeyPressMask | StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
  std::string instance = "x_text_sink";
  std::string className = argv[2];
  XClassHint hint{instance.data(), className.data()};
  XSetClassHint(sink.dpy, sink.window, &hint);
  const unsigned long self = static_cast<unsigned long>(getpid());
  XChangeProperty(sink.dpy, sink.window, sink.pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&self), 1);
  XMapWindow(sink.dpy, sink.window);
  for (;;) {
    XEvent event;
    XNextEvent(sink.dpy, &event);
    if (event.type == MapNotify) break;
  }
  focus(sink);
  say("ready");

  std::string pending;
  const int xfd = ConnectionNumber(sink.dpy);
  for (;;) {
    drain(sink);
    pollfd fds[2] = {{0, POLLIN, 0}, {xfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        command(sink, line);
      }
    }
  }
  std::fclose(sink.out);
  XCloseDisplay(sink.dpy);
  return 0;
}
