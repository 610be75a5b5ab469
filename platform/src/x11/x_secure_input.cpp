#include "klovi/platform/x11/x_secure_input.h"

#include <X11/Xlib.h>

#include <mutex>

#include "klovi/platform/x11/x_display.h"

namespace klovi::platform::x11 {
namespace {

class XSecureInput final : public SecureInputProbe {
 public:
  explicit XSecureInput(std::unique_ptr<XDisplay> display)
      : display_(std::move(display)), dpy_(display_->raw()) {}

  std::optional<bool> keyboardHeldElsewhere() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_->lost()) return std::nullopt;
    const int answer = XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    if (display_->lost()) return std::nullopt;
    if (answer == GrabSuccess) {
      XUngrabKeyboard(dpy_, CurrentTime);
      XSync(dpy_, False);
      return false;
    }
    return answer == AlreadyGrabbed || answer == GrabFrozen;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<XDisplay> display_;
  Display* dpy_;
};

}  // namespace

std::unique_ptr<SecureInputProbe> openXSecureInput(const std::string& name) {
  auto display = XDisplay::open(name);
  if (!display) return nullptr;
  return std::make_unique<XSecureInput>(std::move(display));
}

}  // namespace klovi::platform::x11
