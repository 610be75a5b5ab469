// Starting a meeting recording from a click: the bundle's record-start
// script is run and waited for (at most 20 s), its output read from a
// capture file and classified, and the user told only when the start
// failed.
//
// The pure operations are thread-safe. runRecordStartForClick blocks its
// thread; startRecordingFromNotifyClick runs on the main thread and does
// the slow work on a thread of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "notify_context.h"

namespace klovi::recorder {

struct RecordStartClickOutcome {
  enum class Kind { alreadyRecording, refused, couldNotRun, started, stillRunning };
  Kind kind = Kind::started;
  std::string text;  // the reason or message, for the first three
  friend bool operator==(const RecordStartClickOutcome&, const RecordStartClickOutcome&) = default;
};

enum class RecordStartMarker { alreadyRecording, failure };

inline constexpr double kRecordStartWaitSeconds = 20;
// The most bytes read back from a run's capture file.
inline constexpr std::size_t kRecordStartCaptureMaxBytes = 65536;

std::string recordStartSanitizedReason(std::string_view text);
std::optional<std::pair<RecordStartMarker, std::string>> recordStartRefusalHeadline(
    std::string_view output);
RecordStartClickOutcome classifyRecordStartClick(int status, std::string_view output, bool captured,
                                                 bool recordingIsLive);
std::optional<int> recordStartLivePID(std::string_view stateFile);
// (title, body) of the banner an outcome earns, if any.
std::optional<std::pair<std::string, std::string>> recordStartClickBanner(
    const RecordStartClickOutcome& outcome);

// The first kRecordStartCaptureMaxBytes bytes of the file at `path` (all of
// a shorter one, "" for an empty one); none when it cannot be opened or read.
std::optional<std::string> recordStartCapturedPrefix(platform::FileSystem& fs,
                                                     const std::string& path);

std::optional<std::string> recordStartScriptPath(NotifyContext& ctx);
RecordStartClickOutcome runRecordStartForClick(NotifyContext& ctx, const std::string& script,
                                               const std::optional<std::string>& templateID,
                                               double waitSeconds = kRecordStartWaitSeconds);

}  // namespace klovi::recorder
