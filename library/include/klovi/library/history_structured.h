// library::HistoryStructured: what structured-notes extraction did for one
// run (its status, why it was skipped or failed, and the counts), and the
// help text of the badge that shows it in the recordings history.
//
// Threading: an immutable value; use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::library {

enum class HistoryStructuredStatus { ok, empty, failed, skipped };

// The first six belong to `skipped`, the last four to `failed`.
enum class HistoryStructuredReason {
  summarizeDisabled,
  emptyTranscript,
  summaryFailed,
  sentinel,
  lockContended,
  modelTooSmall,
  provider,
  parse,
  structural,
  incompatible,
};

// Raw values "ok", "empty", "failed", "skipped" and "summarize-disabled",
// ..., "incompatible"; parsing is exact, an unknown text gives none.
std::string_view rawValue(HistoryStructuredStatus status);
std::string_view rawValue(HistoryStructuredReason reason);
std::optional<HistoryStructuredStatus> parseStructuredStatus(std::string_view raw);
std::optional<HistoryStructuredReason> parseStructuredReason(std::string_view raw);

class HistoryStructured {
 public:
  // Stores every value, except a reason that does not belong to `status`,
  // which is dropped.
  HistoryStructured(HistoryStructuredStatus status, std::optional<HistoryStructuredReason> reason,
                    bool belowFloor, int decisions, int actionItems, int droppedTotal);

  HistoryStructuredStatus status() const { return status_; }
  std::optional<HistoryStructuredReason> reason() const { return reason_; }
  bool belowFloor() const { return belowFloor_; }
  int decisions() const { return decisions_; }
  int actionItems() const { return actionItems_; }
  int droppedTotal() const { return droppedTotal_; }

  // The help text of the structured-notes badge, chosen by status and
  // reason.
  std::string badgeHelp() const;

  friend bool operator==(const HistoryStructured&, const HistoryStructured&) = default;

 private:
  HistoryStructuredStatus status_;
  std::optional<HistoryStructuredReason> reason_;
  bool belowFloor_;
  int decisions_;
  int actionItems_;
  int droppedTotal_;
};

}  // namespace klovi::library
