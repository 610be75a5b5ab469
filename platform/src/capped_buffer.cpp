/*
 * Collects appended bytes under one lock and holds at most cap_ of them, the newest when keepTail_
 * is set and otherwise the earliest.
 */
#include "klovi/platform/capped_buffer.h"

namespace klovi::platform {

void CappedBuffer::append(const char* bytes, std::ptrdiff_t count) {
  if (count <= 0) return;
  std::lock_guard lock(mu_);
  const auto length = static_cast<std::ptrdiff_t>(data_.size());
  if (keepTail_) {
    if (count >= cap_) {
      data_.assign(bytes + (count - cap_), static_cast<std::size_t>(cap_));
      didOverflow_ = true;
      return;
    }
    // With cap_ 8, 6 bytes held and 5 arriving, excess is 3: the oldest 3 go, and the remaining 3
    // plus 5 fill the cap.
    if (const auto excess = length + count - cap_; excess > 0) {
      data_.erase(0, static_cast<std::size_t>(excess));
      didOverflow_ = true;
    }
    data_.append(bytes, static_cast<std::size_t>(count));
    return;
  }
  const auto room = cap_ - length;
  if (room <= 0) {
    didOverflow_ = true;
    return;
  }
  if (count > room) {
    didOverflow_ = true;
    count = room;
  }
  data_.append(bytes, static_cast<std::size_t>(count));
}

std::string CappedBuffer::data() {
  std::lock_guard lock(mu_);
  return data_;
}

bool CappedBuffer::didOverflow() {
  std::lock_guard lock(mu_);
  return didOverflow_;
}

}  // namespace klovi::platform
