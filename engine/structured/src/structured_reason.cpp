/*
 * Translates statuses and reasons to their stored words and back. The words sit in tables indexed
 * by enumerator value, and the narrower skip and failure enums are cast into StructuredReason, so
 * the order of enumerators and table rows has to agree; inserting or moving one shifts those
 * behind it.
 */
#include "klovi/structured/structured_reason.h"

#include <cstddef>

namespace klovi::structured {
namespace {

constexpr std::array<std::string_view, 4> kStatusWords = {"ok", "empty", "failed", "skipped"};

constexpr std::array<std::string_view, 10> kReasonWords = {
    "summarize-disabled", "empty-transcript", "summary-failed", "sentinel",   "lock-contended",
    "model-too-small",    "provider",         "parse",          "structural", "incompatible"};

// Rows 0 to 5 are skips; rows 6 to 9, "provider" to "incompatible", count as failures. A new skip
// word has to go before this row and raise it by one.
constexpr size_t kFirstFailureRow = 6;

}  // namespace

std::string_view rawValue(StructuredStatus status) {
  return kStatusWords[static_cast<size_t>(status)];
}

std::optional<StructuredStatus> structuredStatusFromRaw(std::string_view raw) {
  // Relies on allStructuredStatuses holding every status; one left out could be written but not
  // read back.
  for (StructuredStatus status : allStructuredStatuses) {
    if (rawValue(status) == raw) return status;
  }
  return std::nullopt;
}

std::string_view rawValue(StructuredReason reason) {
  return kReasonWords[static_cast<size_t>(reason)];
}

std::optional<StructuredReason> structuredReasonFromRaw(std::string_view raw) {
  for (StructuredReason reason : allStructuredReasons) {
    if (rawValue(reason) == raw) return reason;
  }
  return std::nullopt;
}

bool isSkipReason(StructuredReason reason) {
  return static_cast<size_t>(reason) < kFirstFailureRow;
}

bool isFailureReason(StructuredReason reason) { return !isSkipReason(reason); }

StructuredReason reason(StructuredSkipReason skip) {
  return static_cast<StructuredReason>(static_cast<size_t>(skip));
}

StructuredReason reason(StructuredFailureReason failure) {
  // Value 1 becomes 1 + 6 = 7, the row of "parse".
  return static_cast<StructuredReason>(static_cast<size_t>(failure) + kFirstFailureRow);
}

StructuredReason reason(StructuredDecodeOnlyReason) { return StructuredReason::incompatible; }

std::string_view rawValue(StructuredSkipReason skip) { return rawValue(reason(skip)); }

std::string_view rawValue(StructuredFailureReason failure) { return rawValue(reason(failure)); }

std::string_view rawValue(StructuredDecodeOnlyReason decodeOnly) {
  return rawValue(reason(decodeOnly));
}

}  // namespace klovi::structured
