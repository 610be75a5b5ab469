// The quick-note control's side of the kept recordings, as far as the
// history reads it: how its capture folders and recordings are named, and
// the line it appends to the kept-audio log for each recording it keeps
// (voice::QuickNoteKeptAudioLog writes it; the history reads it back).
//
// Threading: pure functions; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace klovi::app::internal {

inline constexpr std::size_t kKeptLogPathBytes = 1'024;
inline constexpr std::size_t kKeptLogReasonBytes = 512;

// "klovi-quicknote-" and the capture's UUID text.
std::string quickNoteCaptureFolderName(std::string_view uuid);
// "quicknote-", the same UUID text and ".m4a".
std::string quickNoteRecordingName(std::string_view uuid);

// `text` when it has at most `limit` bytes; else its longest beginning of
// whole scalars within `limit` - 3 bytes followed by "…".
std::string cutForKeptLog(std::string_view text, std::size_t limit);
// One field of a log line: cutForKeptLog, then every tab, carriage return
// and line feed turned into a space (which keeps the byte count).
std::string keptLogField(std::string_view text, std::size_t limit);

// One line of the kept-audio log: the time as an ISO 8601 stamp in UTC, the
// kept path and the reason, each cut to its limit, tab-separated, with every
// tab, carriage return and line feed of the two texts turned into a space,
// and a final line feed.
std::string keptAudioLogLine(std::chrono::system_clock::time_point at, std::string_view keptPath,
                             std::string_view reason);

}  // namespace klovi::app::internal
