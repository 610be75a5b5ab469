// ModelPrepBreadcrumb: the phase line "klovi-model-phase: <status>" that an
// engine writes to standard error while it prepares the speech model. The
// application reads these lines to tell preparing, fetching and ready apart.
// Stateless; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::engine {

class ModelPrepBreadcrumb {
 public:
  ModelPrepBreadcrumb() = delete;

  enum class Status { kPreparing, kDownloading, kReady };

  static constexpr std::string_view kPrefix = "klovi-model-phase:";

  // "preparing", "downloading" or "ready".
  static std::string_view rawValue(Status status);
  // The status of a raw value; none for any other text.
  static std::optional<Status> fromRaw(std::string_view raw);

  // "klovi-model-phase: " and the raw value, without a line feed.
  static std::string line(Status status);

  // Writes the line and a line feed to `fd` in one write. A failed write is
  // ignored: the line is advisory and must never end a run.
  static void emit(Status status, int fd);
};

}  // namespace klovi::engine
