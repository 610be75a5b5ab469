// voice::QuickNoteActivityRecord: the file `<stateDir>/quicknote-activity`
// that says, while a quick note or a dictation is being captured, which kind
// runs, which klovi-recorder captures it and which application process
// started it, so other processes (the menu-bar helper) see a live capture
// without asking the application. Its bytes: FORMAT.md,
// "quicknote-activity". A value type; the file functions are safe from any
// thread and never block on another process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::voice {

struct QuickNoteActivityRecord {
  using TimePoint = std::chrono::system_clock::time_point;
  enum class Kind { quickNote, dictation };

  Kind kind = Kind::quickNote;
  std::int32_t recorder = 0;
  std::optional<TimePoint> recorderStartedAt;
  std::optional<std::int32_t> byPID;
  std::optional<TimePoint> at;

  bool operator==(const QuickNoteActivityRecord&) const = default;

  static std::string path(const std::string& stateDir);
  // One key=value line per field present, in the order kind, recorder,
  // recorder_started_at, by_pid, at; a time without a whole-second form
  // (after 1970, at most 9999999999) is left out.
  std::string serialized() const;
  // None when `kind` or `recorder` is missing or bad; a bad optional field
  // only drops that field.
  static std::optional<QuickNoteActivityRecord> parse(std::string_view text);
  // Whole seconds since 1970 (truncated), or none outside 1..9999999999.
  static std::optional<std::int64_t> epochSeconds(TimePoint time);

  // Replaces the file atomically with the record built from the arguments.
  // False, writing nothing, when `recorder` < 1 or `at` has no whole-second
  // form; false when the replacement fails.
  [[nodiscard]] static bool write(platform::FileSystem& fs, const std::string& stateDir, Kind kind,
                                  std::int32_t recorder, std::optional<TimePoint> recorderStartedAt,
                                  std::int32_t byPID, TimePoint at);
  // The file's record; none when it is missing, unreadable or malformed.
  static std::optional<QuickNoteActivityRecord> read(platform::FileSystem& fs,
                                                     const std::string& stateDir);
  // Removes the file; a failure is not reported.
  static void clear(platform::FileSystem& fs, const std::string& stateDir);
};

}  // namespace klovi::voice
