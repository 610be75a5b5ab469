// The per-user files that stand in for what the desktop's notification
// service does not keep: the registry of categories and the list of banners
// still shown (FORMAT.md, "Notification registry and delivered list").
// Every change is a read-modify-write under the file's own lock, replaced
// atomically. The lock is polled for about half a second at most: a change
// that finds it held that long fails with wouldBlock and writes nothing.
//
// Threading: any thread; the lock is advisory and per file, so concurrent
// processes and threads take turns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/error.h"
#include "klovi/platform/notification_center.h"

namespace klovi::platform::internal {

// One banner of the delivered list: the service's number for it and what
// the poster gave it.
struct DeliveredRecord {
  std::uint32_t serverId = 0;
  DeliveredNotification banner;
};

// Most banners the list keeps; older ones are dropped first.
inline constexpr std::size_t kDeliveredCap = 500;

class NotificationFiles {
 public:
  // `stateDir` must exist.
  explicit NotificationFiles(std::string stateDir);

  // The registry; errors of reading it (a missing file is empty).
  [[nodiscard]] std::expected<NotificationCategories, Error> categories();
  // Replaces the registry.
  [[nodiscard]] std::expected<void, Error> setCategories(const NotificationCategories& categories);

  // The list, oldest first; errors of reading it (a missing file is empty).
  [[nodiscard]] std::expected<std::vector<DeliveredRecord>, Error> delivered();
  // Applies `change` to the list under its lock and writes the result.
  [[nodiscard]] std::expected<void, Error> updateDelivered(
      const std::function<void(std::vector<DeliveredRecord>&)>& change);

 private:
  std::string categoriesPath_;
  std::string deliveredPath_;
};

// The byte encodings of both files' fields, public for their tests.
std::string encodeField(const std::string& text);
std::optional<std::string> decodeField(const std::string& field);

}  // namespace klovi::platform::internal
