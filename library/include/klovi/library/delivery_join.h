// library::DeliveryJoin: the folded delivery state of one note artifact (a
// recording, an import or a quick note): delivered and where it landed,
// failed and whether a retry makes sense, or interrupted (an attempt began
// and no outcome was journalled). One per artifact id, whatever destination
// profiles its attempts went to. Folded by ReceiptsFoldReader.
//
// Threading: an immutable value; use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::library {

enum class DeliveryJoinStatus { delivered, failed, interrupted };

// "delivered", "failed", "interrupted".
std::string_view rawValue(DeliveryJoinStatus status);

struct DeliveryJoin {
  std::string artifactId = {};
  DeliveryJoinStatus status = DeliveryJoinStatus::delivered;
  std::string receiptId = {};
  // Where a delivered note landed (absent for failed and interrupted joins,
  // and for a delivery known only from an acknowledgement).
  std::optional<std::string> path = std::nullopt;
  std::optional<std::string> noteId = std::nullopt;
  std::optional<std::string> storeUUID = std::nullopt;
  std::optional<std::string> folderId = std::nullopt;
  std::optional<std::string> folderName = std::nullopt;
  std::optional<std::string> accountId = std::nullopt;
  std::optional<std::string> noteTitle = std::nullopt;
  std::vector<std::string> priorNoteIds = {};              // oldest first
  std::optional<std::string> notionPageId = std::nullopt;  // as written, validated
  std::optional<std::string> notionBlockId = std::nullopt;
  std::optional<std::string> fallback = std::nullopt;
  std::optional<std::string> connector = std::nullopt;
  std::optional<std::string> profileId = std::nullopt;
  std::optional<double> attemptedAt = std::nullopt;  // seconds since 1970
  std::optional<std::string> errorClass = std::nullopt;
  bool indeterminate = false;  // a failure that needs a person
  bool acked = false;
  std::optional<bool> retryable = std::nullopt;
  std::vector<std::string> anchoredMarkers = {};  // sorted ascending

  // False for delivered; for failed, !indeterminate; true for interrupted.
  bool retryAvailable() const;

  // With `recovery` present: whether it is "indeterminate", nothing else
  // looked at. Without: true only for `errorClass` "conflict" with
  // `retryable` present and false.
  static bool needsHumanResolution(std::optional<std::string_view> recovery,
                                   std::optional<std::string_view> errorClass,
                                   std::optional<bool> retryable);

  friend bool operator==(const DeliveryJoin&, const DeliveryJoin&) = default;
};

}  // namespace klovi::library
