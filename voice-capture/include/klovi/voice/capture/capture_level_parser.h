// voice::CaptureLevelParser: the live input level of a capture, read from
// the recorder's level file `quicknote-level` in the state folder (format:
// recorder/FORMAT.md, "The level file") and put on the meter's display
// scale (the square root of the amplitude).
//
// Threading: pure functions but readLevel(), which reads one small file
// and caches nothing; any thread (as `fs` allows).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::voice {

class CaptureLevelParser {
 public:
  CaptureLevelParser() = delete;

  static constexpr std::string_view recordTag = "klovi-level";
  // The age every caller passes as maxAge: a record older than this is a
  // recorder that stopped writing.
  static constexpr double staleAfter = 0.75;

  // The display level of the record at `levelPath`: none when the path
  // cannot be opened without following a final link, is not a regular file
  // of at most 4096 bytes, reads nothing, is not UTF-8 or holds no record;
  // 0 when the record is more than `maxAge` seconds older than `now` (by
  // its modification time) or its amplitude is 0; else displayLevel().
  // Does not block on a pipe or a device. Reads through `fs`.
  static std::optional<double> readLevel(platform::FileSystem& fs, const std::string& levelPath,
                                         std::chrono::system_clock::time_point now, double maxAge);

  // The amplitude of one record: trimmed, the tag and one blank, any
  // further blanks, then a decimal number up to the next white space
  // (whatever follows is ignored); none for another start, no number, or
  // a negative or not finite one. Capped at 1.
  static std::optional<double> parseLevelRecord(std::string_view text);

  // min(sqrt(amplitude), 1) above 0, else 0.
  static double displayLevel(double rawAmplitude);
};

}  // namespace klovi::voice
