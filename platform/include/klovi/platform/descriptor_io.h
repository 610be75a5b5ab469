// Reading and writing a descriptor that another process holds the other end
// of (a pipe to or from a child or a parent), and the few facts about this
// process that a program serving such a pipe needs.
//
// A write never raises SIGPIPE in this process: the signal is blocked on the
// calling thread around the write and a pending one taken back, so a reader
// that has gone shows as EPIPE.
//
// Threading: every function may be called from any thread; one reader and
// one writer per descriptor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "klovi/platform/clock.h"

namespace klovi::platform {

// Reads up to `size` bytes into `buffer`, retrying reads cut short by a
// signal: the count read (0 at end of stream) or the errno of the failure.
// Blocks until some bytes, the end or a failure arrive.
[[nodiscard]] std::expected<size_t, int> readSome(int fd, char* buffer, size_t size);

struct DeadlineWrite {
  enum class Kind { wrote, failed, timedOut };
  Kind kind;
  int error = 0;  // failed: the errno (0 when the descriptor took no bytes at all)
  friend bool operator==(const DeadlineWrite&, const DeadlineWrite&) = default;
};

// Writes every byte of `bytes` before the monotonic time `deadline` of
// `clock`: the descriptor is non-blocking for the call (its flags are put
// back on every path), and the thread waits for room only for the time that
// remains. The deadline is tested before every write, the first included.
// A timedOut or failed answer may leave part of the bytes written.
[[nodiscard]] DeadlineWrite writeAllBefore(int fd, std::string_view bytes,
                                           std::chrono::steady_clock::time_point deadline,
                                           Clock& clock);

// Asks the system to let the pipe `fd` hold `bytes` (Linux allows up to
// /proc/sys/fs/pipe-max-size to anyone): fewer wake-ups of the two ends for
// large transfers. False when the system refused; the pipe is unchanged.
bool enlargePipe(int fd, size_t bytes);

// Whether the calling thread is the process's first thread.
bool onInitialThread();
// This process's id.
pid_t processId();
// The parent's process id as the system reports it now.
pid_t parentProcessId();
// Ends the process at once with `status`, running no exit handlers.
[[noreturn]] void exitImmediately(int status);
// Ignores SIGPIPE for the whole process.
void ignorePipeSignal();
// Starts a detached thread named `name` (at most 15 bytes are kept) with a
// stack of `stackBytes`, running `body`. False when no thread could be made.
bool startDetachedThread(const char* name, size_t stackBytes, std::function<void()> body);

}  // namespace klovi::platform
