// The small readers and writers of the quick-note state files: the
// bounded, link-refusing reader of quicknote.lock (and of the other small
// records in the state folder), the lock's reading rules, the meeting's pid
// in recording-state, the reading and writing of the `key=value` records,
// and the capture log's reader, tail and line appender. Pure functions of
// their paths, through the file system given; safe from every thread
// (FORMAT.md, "quicknote.lock"), KeyValueWriter excepted.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::voice::state_files {

// Why a state file could not be read: the errno (EINVAL for a file that is
// not regular, a directory or a pipe).
struct ReadFailure {
  int error = 0;
  bool missing() const { return error == 2; }  // ENOENT: the file does not exist
  bool operator==(const ReadFailure&) const = default;
};

// At most the first 4096 bytes of `path`, as UTF-8 with invalid sequences
// replaced. Fails on a symbolic link (ELOOP), a missing file (ENOENT), a
// file that is not regular (EINVAL) and a read error. Never blocks, a pipe
// included.
[[nodiscard]] std::expected<std::string, ReadFailure> readBounded(platform::FileSystem& fs,
                                                                  const std::string& path);

// The owner: the first non-empty line, whitespace around it removed, as a
// decimal 32-bit number of at least 1. None otherwise.
std::optional<pid_t> lockOwnerPid(std::string_view content);
// The recorder: the value of the first line beginning "recorder=", a decimal
// 32-bit number of at least 1; none otherwise (later lines are not read).
std::optional<pid_t> lockRecorderPid(std::string_view content);
// The meeting recorder's pid: the first line of `<stateDir>/recording-state`
// beginning "pid=", by the same number rule; none when unreadable.
std::optional<pid_t> recordingStatePid(platform::FileSystem& fs, const std::string& stateDir);

// The `key=value` records (quicknote-activity, quicknote-ended): each line
// split at its first "=", key and value trimmed of ASCII white space;
// lines without "=" or with an empty key skipped; the first of a repeated
// key wins.
using KeyValues = std::map<std::string, std::string, std::less<>>;
KeyValues keyValueLines(std::string_view text);
// The value of `key` in `fields`; null when the key is absent. Points into
// `fields` and lives as long as it does.
const std::string* valueOf(const KeyValues& fields, std::string_view key);

// Builds the text of a `key=value` record one line at a time, in the order
// the calls come; a field with no value writes no line. Not thread-safe.
class KeyValueWriter {
 public:
  KeyValueWriter& text(std::string_view key, std::string_view value);
  KeyValueWriter& number(std::string_view key, std::optional<std::int64_t> value);
  // The time in its whole-second form (epochSeconds); no line when it has none.
  KeyValueWriter& time(std::string_view key,
                       std::optional<std::chrono::system_clock::time_point> value);
  const std::string& lines() const { return lines_; }

 private:
  std::string lines_;
};

// Replaces `path` with `text` atomically (mode 0644, the folder synced), so
// a reader that takes no lock sees the old record or the new one, never a
// part. False when the replacement fails.
[[nodiscard]] bool replaceRecord(platform::FileSystem& fs, const std::string& path,
                                 std::string_view text);

// A 32-bit decimal with an optional sign ("+" or "-"); none for anything
// else (spaces, other numerals) and outside the 32-bit range.
std::optional<std::int32_t> signedInt32(std::string_view text);

// A record's time: whole seconds since 1970 UTC, 1 to 10 ASCII digits
// above 0; none otherwise.
std::optional<std::chrono::system_clock::time_point> epochTime(std::string_view text);
// `time` as a record writes it: whole seconds since 1970 (the fraction
// dropped), when that lies after 1970 and at most at 9999999999; none
// otherwise.
std::optional<std::int64_t> epochSeconds(std::chrono::system_clock::time_point time);

// The capture log at `path`, read up to 8 MiB (a recorder may write freely
// into it); empty when it cannot be read.
std::string readLog(platform::FileSystem& fs, const std::string& path);
// The last ten non-empty lines of a log's `text`, joined by line feeds.
std::string logTail(std::string_view text);

// Appends `line` (carriage returns and line feeds made spaces) and one line
// feed to `path`, creating it when missing. Failures are not reported.
void appendToLog(platform::FileSystem& fs, const std::string& path, std::string_view line);

}  // namespace klovi::voice::state_files
