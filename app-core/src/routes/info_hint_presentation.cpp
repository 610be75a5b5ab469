#include "klovi/app/routes/info_hint_presentation.h"

namespace klovi::app {

bool InfoHintPresentation::isOpen(std::string_view id) const {
  return !id.empty() && openID_ == id;
}

void InfoHintPresentation::activate(std::string_view id, double now) {
  if (id.empty()) return;
  if (isOpen(id)) {
    closeExplicitly(id);
    return;
  }
  // The click that dismissed the panel under the pointer also lands on the
  // hint's control: it must not open the panel it just closed.
  if (closedID_ == id && closedAt_ && now - *closedAt_ >= 0 && now - *closedAt_ < reopenGuard) {
    closedID_.reset();
    closedAt_.reset();
    return;
  }
  openID_ = std::string(id);
  closedID_.reset();
  closedAt_.reset();
}

void InfoHintPresentation::close(std::string_view id, bool pointerWasOnTheHint, double now) {
  if (id.empty() || !isOpen(id)) return;
  openID_.reset();
  if (pointerWasOnTheHint) {
    closedID_ = std::string(id);
    closedAt_ = now;
  } else {
    closedID_.reset();
    closedAt_.reset();
  }
}

void InfoHintPresentation::closeExplicitly(std::string_view id) {
  if (id.empty()) return;
  if (isOpen(id)) openID_.reset();
  if (closedID_ == id) {
    closedID_.reset();
    closedAt_.reset();
  }
}

void InfoHintPresentation::closeAll() {
  openID_.reset();
  closedID_.reset();
  closedAt_.reset();
}

}  // namespace klovi::app
