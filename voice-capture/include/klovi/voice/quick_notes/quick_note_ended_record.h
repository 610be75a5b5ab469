// voice::QuickNoteEndedRecord: the note whoever ends a quick-note recorder
// leaves in `<stateDir>/quicknote-ended`: which recorder (pid and start),
// which process ended it, when, and why. The capture reads it when its
// recorder vanished, to tell a meeting that took the microphone from a
// recorder that died; the application writes one itself only at quit
// ("crash-recovery"). Its bytes: FORMAT.md, "quicknote-ended".
//
// A value type; the file functions are safe from any thread and never block
// on another process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/platform/file_system.h"

namespace klovi::voice {

struct QuickNoteEndedRecord {
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr const char* kMeetingReap = "meeting-reap";
  static constexpr const char* kStaleSweep = "stale-sweep";
  static constexpr const char* kCrashRecovery = "crash-recovery";

  std::string reason;
  std::optional<std::int32_t> recorder;
  std::optional<TimePoint> recorderStartedAt;
  std::optional<std::int32_t> byPID;
  std::optional<TimePoint> at;

  bool operator==(const QuickNoteEndedRecord&) const = default;

  // What the file holds: a record, no file, or something that is no record
  // (unreadable, a link, a folder, a pipe, or text without a reason).
  struct Absent {
    bool operator==(const Absent&) const = default;
  };
  struct Damaged {
    bool operator==(const Damaged&) const = default;
  };
  using ReadResult = std::variant<QuickNoteEndedRecord, Absent, Damaged>;

  static std::string path(const std::string& stateDir);
  // Whole seconds since 1970 (truncated), or none outside 1..9999999999.
  static std::optional<std::int64_t> epochSeconds(TimePoint time);
  // The reason trimmed of white space; none when that is empty or still
  // holds a line break (LF, VT, FF, CR, U+0085, U+2028, U+2029).
  static std::optional<std::string> validReason(std::string_view reason);

  // One key=value line per field present, in the order reason, recorder,
  // recorder_started_at, by_pid, at; a time without a whole-second form is
  // left out.
  std::string serialized() const;
  // None without a non-empty reason; a bad optional field only drops that
  // field (pids must be above 0, times 1 to 10 digits above 0). The first
  // line for a key wins.
  static std::optional<QuickNoteEndedRecord> parse(std::string_view text);

  // Replaces the file atomically with the record built from the arguments
  // (the reason trimmed). False, writing nothing, when `recorder` < 1, `at`
  // has no whole-second form or the reason is refused; false when the
  // replacement fails.
  [[nodiscard]] static bool write(platform::FileSystem& fs, const std::string& stateDir,
                                  std::string_view reason, std::int32_t recorder,
                                  std::optional<TimePoint> recorderStartedAt, std::int32_t byPID,
                                  TimePoint at);
  // Read with the bounded, link-refusing state-file reader: Absent only when
  // no file of that name exists.
  static ReadResult readResult(platform::FileSystem& fs, const std::string& stateDir);
  static std::optional<QuickNoteEndedRecord> read(platform::FileSystem& fs,
                                                  const std::string& stateDir);
  // Removes the file; a failure is not reported.
  static void clear(platform::FileSystem& fs, const std::string& stateDir);
};

}  // namespace klovi::voice
