// StructuredStatus and StructuredReason: the outcome words of a structured
// extraction as the status envelope writes them, and the three narrower
// reason kinds that keep each writer to the reasons its status allows.
//
// The order of StructuredReason is its numbering: rows 0-5 are the skip
// reasons, rows 6-9 the failure reasons. Each narrower kind converts to
// StructuredReason by the same word.
//
// Threading: constants and pure functions.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::structured {

// Raw values "ok", "empty", "failed", "skipped".
enum class StructuredStatus { ok, empty, failed, skipped };

inline constexpr std::array<StructuredStatus, 4> allStructuredStatuses = {
    StructuredStatus::ok, StructuredStatus::empty, StructuredStatus::failed,
    StructuredStatus::skipped};

std::string_view rawValue(StructuredStatus status);
// Exact and case-sensitive; any other text names no status.
std::optional<StructuredStatus> structuredStatusFromRaw(std::string_view raw);

enum class StructuredReason {
  summarizeDisabled,  // "summarize-disabled" (skip)
  emptyTranscript,    // "empty-transcript" (skip)
  summaryFailed,      // "summary-failed" (skip)
  sentinel,           // "sentinel" (skip)
  lockContended,      // "lock-contended" (skip)
  modelTooSmall,      // "model-too-small" (skip)
  provider,           // "provider" (failure)
  parse,              // "parse" (failure)
  structural,         // "structural" (failure)
  incompatible,       // "incompatible" (failure; produced only by reading)
};

inline constexpr std::array<StructuredReason, 10> allStructuredReasons = {
    StructuredReason::summarizeDisabled, StructuredReason::emptyTranscript,
    StructuredReason::summaryFailed,     StructuredReason::sentinel,
    StructuredReason::lockContended,     StructuredReason::modelTooSmall,
    StructuredReason::provider,          StructuredReason::parse,
    StructuredReason::structural,        StructuredReason::incompatible};

std::string_view rawValue(StructuredReason reason);
// Exact and case-sensitive; any other text names no reason.
std::optional<StructuredReason> structuredReasonFromRaw(std::string_view raw);
// Rows 0-5.
bool isSkipReason(StructuredReason reason);
// Rows 6-9.
bool isFailureReason(StructuredReason reason);

// Why extraction did not run: rows 0-5 of StructuredReason, in that order.
enum class StructuredSkipReason {
  summarizeDisabled,
  emptyTranscript,
  summaryFailed,
  sentinel,
  lockContended,
  modelTooSmall,
};

inline constexpr std::array<StructuredSkipReason, 6> allStructuredSkipReasons = {
    StructuredSkipReason::summarizeDisabled, StructuredSkipReason::emptyTranscript,
    StructuredSkipReason::summaryFailed,     StructuredSkipReason::sentinel,
    StructuredSkipReason::lockContended,     StructuredSkipReason::modelTooSmall};

// Why extraction ran and failed: rows 6-8.
enum class StructuredFailureReason { provider, parse, structural };

inline constexpr std::array<StructuredFailureReason, 3> allStructuredFailureReasons = {
    StructuredFailureReason::provider, StructuredFailureReason::parse,
    StructuredFailureReason::structural};

// The reason only reading produces: row 9.
enum class StructuredDecodeOnlyReason { incompatible };

// The wire reason of the same word.
StructuredReason reason(StructuredSkipReason skip);
StructuredReason reason(StructuredFailureReason failure);
StructuredReason reason(StructuredDecodeOnlyReason decodeOnly);

std::string_view rawValue(StructuredSkipReason skip);
std::string_view rawValue(StructuredFailureReason failure);
std::string_view rawValue(StructuredDecodeOnlyReason decodeOnly);

}  // namespace klovi::structured
