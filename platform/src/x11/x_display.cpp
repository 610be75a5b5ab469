#include "klovi/platform/x11/x_display.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <vector>

#include "x_extension_libraries.h"

namespace klovi::platform::x11 {
namespace {

// Xlib's default handlers print and end the process on any protocol error
// and on a lost connection. The handlers are process-wide, so errors are
// kept per connection in one table.
struct ErrorTable {
  std::mutex mutex;
  std::map<Display*, int> firstError;
  std::map<Display*, bool> lost;
  std::vector<Display*> abandoned;
};

// Never destroyed: Xlib may report an error while the process exits, and
// the abandoned connections must stay reachable.
ErrorTable& table() {
  static ErrorTable* errors = new ErrorTable;
  return *errors;
}

int recordError(Display* display, XErrorEvent* event) {
  auto& errors = table();
  std::lock_guard<std::mutex> lock(errors.mutex);
  errors.firstError.try_emplace(display, event->error_code);
  return 0;
}

int ignoreIOError(Display*) { return 0; }

// Called where Xlib would exit(): returning leaves the connection marked
// dead, and every later call on it returns at once.
void markLost(Display* display, void*) {
  auto& errors = table();
  std::lock_guard<std::mutex> lock(errors.mutex);
  errors.lost[display] = true;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(ignoreIOError);
  });
}

}  // namespace

std::unique_ptr<XDisplay> XDisplay::open(const std::string& name) {
  if (name.empty()) return nullptr;
  installHandlers();
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return nullptr;
  XSetIOErrorExitHandler(display, markLost, nullptr);
  return std::unique_ptr<XDisplay>(new XDisplay(display));
}

XDisplay::~XDisplay() {
  const bool wasLost = lost();
  // Xlib leaves a lost connection locked, so closing it would wait for
  // ever: it is kept, unused, for the rest of the process.
  if (!wasLost) XCloseDisplay(display_);
  auto& errors = table();
  std::lock_guard<std::mutex> lock(errors.mutex);
  if (wasLost) errors.abandoned.push_back(display_);
  errors.firstError.erase(display_);
  errors.lost.erase(display_);
}

bool XDisplay::hasXTest() const {
  if (lost()) return false;
  const XTestLibrary* xtest = xtestOrReport();
  if (xtest == nullptr) return false;
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  return xtest->XTestQueryExtension(display_, &event, &error, &major, &minor) == True;
}

bool XDisplay::lost() const {
  auto& errors = table();
  std::lock_guard<std::mutex> lock(errors.mutex);
  const auto found = errors.lost.find(display_);
  return found != errors.lost.end() && found->second;
}

std::optional<int> XDisplay::takeError() {
  if (!lost()) XSync(display_, False);
  auto& errors = table();
  std::lock_guard<std::mutex> lock(errors.mutex);
  if (errors.lost[display_]) return BadImplementation;
  const auto found = errors.firstError.find(display_);
  if (found == errors.firstError.end()) return std::nullopt;
  const int code = found->second;
  errors.firstError.erase(found);
  return code;
}

void XDisplay::discardError() {
  auto& errors = table();
  std::lock_guard<std::mutex> lock(errors.mutex);
  errors.firstError.erase(display_);
}

}  // namespace klovi::platform::x11
