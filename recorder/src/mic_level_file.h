// MicLevelFile: publishes the live microphone level for the heads-up
// display: a 32-byte record rewritten in place at offset 0, at most once per
// interval, holding the loudest peak offered since the last write (byte
// format in FORMAT.md). The recorder never reads it back or removes it.
//
// Threading: no lock; use from one serial context (the microphone write
// queue). Never blocks: the file is opened non-blocking and written with one
// positioned write per record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::recorder {

class MicLevelFile {
 public:
  static constexpr std::size_t kRecordWidth = 32;
  static constexpr const char* kTag = "klovi-level";

  // Opens `path` (a leading "~" is `home`) write-only, created 0600, without
  // following a symbolic link and without blocking, and empties it. None when
  // the file cannot be used: a missing folder, a symbolic link (its target
  // is left alone), a folder, a FIFO (with or without a reader), or any
  // failed open, fstat or truncate.
  static std::unique_ptr<MicLevelFile> open(platform::FileSystem& fs, const std::string& path,
                                            const std::string& home, double interval = 0.05);

  // Offers a level (nominally 0 to 1) at `now` seconds. True when a record
  // was written; false when the level is held back (less than the interval
  // since the last attempt, on a clock that did not go back) or the write
  // failed (the peak is then held for the next attempt).
  bool offer(float level, double now);

  // The record for `level`: "klovi-level <level %.6f, clamped to 0..1,
  // non-numbers as 0>" padded with spaces to 31 bytes, then a newline.
  static std::string record(float level);

 private:
  MicLevelFile(std::unique_ptr<platform::File> file, double interval)
      : file_(std::move(file)), interval_(interval) {}

  std::unique_ptr<platform::File> file_;
  double interval_;
  float pending_ = 0;
  std::optional<double> lastWrite_;
};

// `path` with a leading "~" (alone or before "/") replaced by `home`.
std::string expandTilde(const std::string& path, const std::string& home);

}  // namespace klovi::recorder
