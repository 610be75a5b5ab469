/*
 * Waits on a file descriptor for one line of text, a path, under a single deadline and a byte
 * limit. readPath alternates poll and read and gathers bytes until a newline or the end of input;
 * finish then repairs and trims them into the outcome. End of input before any byte was collected
 * counts as cancelled, whereas a line that is blank after trimming is a failure. The deadline is
 * fixed once, from the clock passed in, so input that trickles in does not extend it.
 */
#include "klovi/transcription/await_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

using Failure = AwaitInput::Failure;
using Outcome = AwaitInput::Outcome;

constexpr std::size_t kReadBytes = 1024;
// Bounds the wait before the cast to int, which a larger double could overflow.
constexpr double kMaxPollMilliseconds = 86'400'000;

std::unexpected<Failure> failure(Failure::Kind kind, std::int32_t code = 0) {
  return std::unexpected(Failure{kind, code});
}

[[nodiscard]] std::expected<Outcome, Failure> finish(const std::string& collected) {
  const std::string text = platform::unicode::repairedUtf8(collected);
  const std::string_view trimmed = platform::unicode::trimWhiteSpace(text);
  if (trimmed.empty()) return failure(Failure::Kind::kEmptyPath);
  return Outcome::pathOf(std::string(trimmed));
}

}  // namespace

std::string AwaitInput::Failure::writtenForm() const {
  switch (kind) {
    case Kind::kIo:
      return "io(" + std::to_string(code) + ")";
    case Kind::kTimedOut:
      return "timedOut";
    case Kind::kPathTooLong:
      return "pathTooLong";
    case Kind::kEmptyPath:
      return "emptyPath";
  }
  return "io";
}

std::expected<AwaitInput::Outcome, AwaitInput::Failure> AwaitInput::readPath(
    int fd, double timeout, std::size_t maxBytes, platform::Clock& clock) {
  using Seconds = std::chrono::duration<double>;
  // A timeout that is infinite or not a number counts as 0 and so fails at once as timed out.
  const auto deadline =
      clock.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        Seconds(std::isfinite(timeout) ? timeout : 0));
  auto secondsLeft = [&] { return Seconds(deadline - clock.now()).count(); };

  double left = secondsLeft();
  if (left <= 0) return failure(Failure::Kind::kTimedOut);
  char buffer[kReadBytes];
  std::string collected;
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    // Rounded up, so that 0.0004 s left waits 1 ms; rounded down it would be 0 and poll would
    // return without waiting.
    const int pollMilliseconds =
        static_cast<int>(std::min(kMaxPollMilliseconds, std::ceil(left * 1000)));
    const int polled = ::poll(&in, 1, pollMilliseconds);
    if (polled < 0) {
      if (errno != EINTR) return failure(Failure::Kind::kIo, errno);
      left = secondsLeft();
      if (left <= 0) return failure(Failure::Kind::kTimedOut);
      continue;
    }
    if (polled == 0) return failure(Failure::Kind::kTimedOut);

    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno != EINTR) return failure(Failure::Kind::kIo, errno);
      left = secondsLeft();
      if (left <= 0) return failure(Failure::Kind::kTimedOut);
      continue;
    }
    if (n == 0) {
      if (collected.empty()) return Outcome::cancelled();
      return finish(collected);
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') return finish(collected);
      // The newline is tested first, so a line of exactly maxBytes passes: with a limit of 4,
      // "abcd\n" is accepted and "abcde" fails at the "e". Bytes read after the newline are
      // dropped with the buffer.
      if (collected.size() >= maxBytes) return failure(Failure::Kind::kPathTooLong);
      collected.push_back(buffer[i]);
    }
    left = secondsLeft();
    if (left <= 0) return failure(Failure::Kind::kTimedOut);
  }
}

}  // namespace klovi::engine
