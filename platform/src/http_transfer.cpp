#include "klovi/platform/http_transfer.h"

#include <utility>

namespace klovi::platform {

void HttpTransfer::cancel() {
  std::lock_guard lock(mutex_);
  // Set under the lock, so a send either sees the flag in noteBegun() or
  // has its wake registered by now.
  cancelled_.store(true);
  if (stage_ == Stage::running && wake_) wake_();
  if (settledLocked()) settled_.notify_all();
}

bool HttpTransfer::waitSettled(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, limit, [this] { return settledLocked(); });
}

bool HttpTransfer::noteBegun(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load()) return false;
  stage_ = Stage::running;
  wake_ = std::move(wake);
  return true;
}

void HttpTransfer::noteEnded() {
  std::lock_guard lock(mutex_);
  stage_ = Stage::ended;
  // What `wake` reaches (a multi handle, say) may be gone once the send has
  // returned.
  wake_ = nullptr;
  settled_.notify_all();
}

}  // namespace klovi::platform
