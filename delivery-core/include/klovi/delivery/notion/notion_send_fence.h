// NotionSendFence: the crash-safe record of Notion writes whose outcome is
// not yet known, one record per delivery chain (artifact, profile), in
// delivery/notion-pending-sends.json (format in FORMAT.md). A record is on
// disk before a page-create or append goes out; the connector marks it
// landed when the page shows, parks it once it has been unsettled past the
// horizon, and closes it when the send is known to have made nothing. A
// retry that finds a record looks for the page instead of sending again.
//
// Every operation reads the whole file and, when it changes something,
// replaces it atomically (the new file and its folder are flushed before
// the rename, so a crash leaves the old file or the new one, whole). A file
// that cannot be read stops every operation with a retryable io error that
// names the file, and nothing rewrites it: it is what stops a retried
// delivery creating a second page. A missing file is an empty fence.
//
// Threading: no lock of its own and no cache; callers serialise every
// operation of every process through the delivery lock. Blocks on the file
// system.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::delivery {

struct NotionPendingSend {
  enum class State { sent, landed, parked };

  std::string artifactId;
  std::string profileId;
  std::string kloviId;
  DeliveryOperation operation = DeliveryOperation::create;
  State state = State::sent;
  std::int64_t openedAt = 0;  // whole seconds since 1970
  std::int64_t observations = 0;
  std::optional<std::string> pageId;                 // canonical
  std::optional<std::vector<std::string>> blockIds;  // canonical

  friend bool operator==(const NotionPendingSend&, const NotionPendingSend&) = default;
};

class NotionSendFence {
 public:
  static constexpr std::int64_t settleHorizonSeconds = 900;
  static constexpr std::int64_t tombstoneRetentionSeconds = 2592000;

  using Result = std::expected<void, DeliveryError>;

  // Requires: `fs` and `random` outlive the fence. `random` names the
  // replacement file.
  NotionSendFence(std::string path, platform::FileSystem& fs, platform::Random& random)
      : path_(std::move(path)), fs_(fs), random_(random) {}

  const std::string& path() const { return path_; }

  // Every record in file order; none for a missing file.
  [[nodiscard]] std::expected<std::vector<NotionPendingSend>, DeliveryError> load();
  // The chain's record, or none. Writes nothing.
  [[nodiscard]] std::expected<std::optional<NotionPendingSend>, DeliveryError> record(
      const std::string& artifactId, const std::string& profileId);
  // Replaces the chain's record with `send`, dropping landed create records
  // opened 30 days or more before it.
  [[nodiscard]] Result open(const NotionPendingSend& send);
  // Removes the chain's record (writes also when there is none).
  [[nodiscard]] Result close(const std::string& artifactId, const std::string& profileId);
  // The chain's record becomes landed on `pageId` with `blockIds`. Fails
  // ("lost this note's record") when the chain has no record.
  [[nodiscard]] Result markLanded(const std::string& artifactId, const std::string& profileId,
                                  const std::string& pageId,
                                  std::optional<std::vector<std::string>> blockIds);
  // The chain's record becomes parked; fails like markLanded.
  [[nodiscard]] Result park(const std::string& artifactId, const std::string& profileId);
  // One more later attempt found the chain unsettled.
  [[nodiscard]] Result noteObservation(const std::string& artifactId, const std::string& profileId);
  // Removes the records of chains for which `hasLanded` answers true;
  // writes only when one was removed.
  [[nodiscard]] Result dropLanded(
      const std::function<bool(const std::string& artifactId, const std::string& profileId)>&
          hasLanded);

  // 900 seconds or more between `now` and the record's opening, either way.
  static bool expired(const NotionPendingSend& send, std::chrono::system_clock::time_point now);

  // The file's bytes for `records` (sorted, compact, slashes escaped).
  static std::string encode(std::vector<NotionPendingSend> records);

 private:
  DeliveryError unreadable(std::string_view detail) const;
  [[nodiscard]] Result write(const std::vector<NotionPendingSend>& records);
  [[nodiscard]] Result change(const std::string& artifactId, const std::string& profileId,
                              bool required, const std::function<void(NotionPendingSend&)>& edit);

  std::string path_;
  platform::FileSystem& fs_;
  platform::Random& random_;
};

}  // namespace klovi::delivery
