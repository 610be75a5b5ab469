#include "klovi/delivery/core/delivery_lock.h"

#include <fmt/format.h>

#include "core/store_io.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {

DeliveryLock::Releaser::~Releaser() {
  if (!file) return;
  // Closing the descriptor releases the lock as well; an unlock that fails
  // changes nothing for the caller, whose section is over either way.
  (void)file->unlock();
  file.reset();
}

std::expected<std::unique_ptr<platform::File>, DeliveryError> DeliveryLock::open() const {
  // A folder that cannot be made shows up as a failed open just below,
  // with the errno that matters to the user.
  (void)fs_->createDirectories(platform::parentPath(path_));

  auto file = fs_->open(
      path_, {.read = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0600});
  if (!file) {
    return std::unexpected(
        internal::errnoError(fmt::format("delivery lock: cannot acquire {}", path_), file.error()));
  }
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::io,
                      fmt::format("delivery lock: {} is not a regular file", path_), true));
  }
  auto locked = (*file)->lock();
  if (!locked) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::io,
                                         fmt::format("delivery lock: cannot lock {}{}", path_,
                                                     internal::errnoSuffix(locked.error())),
                                         true));
  }
  return std::move(*file);
}

}  // namespace klovi::delivery
