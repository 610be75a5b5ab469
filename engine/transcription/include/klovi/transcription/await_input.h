// AwaitInput: reads the one line that a pre-started engine
// (`klovi-engine transcribe --await-input <out.json>`) waits for: the path of
// the recording to transcribe, written by the application once the capture
// has ended. Closing the input before any byte arrives cancels the capture.
//
// Threading: one reader per descriptor; readPath() blocks its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "klovi/platform/clock.h"

namespace klovi::engine {

class AwaitInput {
 public:
  AwaitInput() = delete;

  static constexpr double kDefaultTimeout = 600;         // seconds
  static constexpr std::size_t kDefaultMaxBytes = 4096;  // before the line feed

  struct Outcome {
    enum class Kind { kPath, kCancelled };
    Kind kind = Kind::kCancelled;
    std::string path;  // kPath: the trimmed path text

    static Outcome cancelled() { return {}; }
    static Outcome pathOf(std::string text) { return {Kind::kPath, std::move(text)}; }
  };

  struct Failure {
    enum class Kind { kIo, kTimedOut, kPathTooLong, kEmptyPath };
    Kind kind = Kind::kIo;
    std::int32_t code = 0;  // kIo: the errno of the failed poll or read

    // "io(<errno>)", "timedOut", "pathTooLong" or "emptyPath".
    std::string writtenForm() const;
  };

  // Reads from `fd` (in its blocking mode) up to the first line feed, or to
  // the end of input, within `timeout` seconds of wall-clock time from the
  // call. Consumes nothing past the read in which that line feed arrived
  // and never looks at what follows it. The line is decoded as UTF-8 (ill-
  // formed bytes become U+FFFD) and trimmed of white space and line breaks
  // at both ends. Answers kCancelled when the input ends before any byte.
  // Fails with kTimedOut, kPathTooLong (more than `maxBytes` bytes before a
  // line feed), kEmptyPath (nothing left after trimming) or kIo (a poll or
  // read error other than an interruption). Relative paths are not refused.
  [[nodiscard]] static std::expected<Outcome, Failure> readPath(int fd, double timeout,
                                                                std::size_t maxBytes,
                                                                platform::Clock& clock);
};

}  // namespace klovi::engine
