// SummaryFailureGuidance: the texts that stand in a note's summary place
// when summarization failed, and the readers of the summary-failure sidecar
// (the JSON object written beside the audio when a summary fails).
//
// Pure functions apart from the sidecar read; safe on any thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/engine/text_verb_error.h"

namespace klovi::platform {
class FileSystem;
}

namespace klovi::engine::SummaryFailureGuidance {

// Closing guidance for a recorded meeting (four lines, no final newline).
extern const std::string_view retryGuidance;
// Closing guidance for an imported file (five lines, no final newline): the
// retry into the same note, from the app or the retry script.
extern const std::string_view importGuidance;

// The largest sidecar read (1 MiB); a sidecar is a few hundred bytes.
inline constexpr std::size_t kMaxSidecarBytes = 1 << 20;

// The "## Summary" failure block: provider and error class ("unknown" when
// blank), the message on one line ("no detail" when blank; cut to 237
// characters and "..." past 240), then `guidance`. No final newline.
std::string failureBlock(const std::optional<std::string>& provider,
                         const std::optional<std::string>& errorClass,
                         const std::optional<std::string>& message, std::string_view guidance);

// The sidecar's string members (members of other types are left out).
// Errors: kRead when the file cannot be read (or is over kMaxSidecarBytes);
// kDecode when it is not JSON, or its top level is not an object
// ("top-level JSON is not an object").
[[nodiscard]] std::expected<std::map<std::string, std::string>, TextVerbError> readSidecar(
    platform::FileSystem& fs, const std::string& path);

// The failure block of a sidecar with the retry guidance, or, when the
// sidecar cannot be read, a block saying so with the error's description
// and a final newline. Never fails.
std::string sidecarFailureBlock(platform::FileSystem& fs, const std::string& path);

// "error_class", "target_file", "marker_id", "timestamp", "error_message"
// joined by tabs (tabs and newlines of the message become spaces), or
// "PARSE_ERROR", a tab and the error's description. Never fails.
std::string sidecarFields(platform::FileSystem& fs, const std::string& path);

}  // namespace klovi::engine::SummaryFailureGuidance
