/*
 * Wraps POSIX and Linux calls on descriptors, signals and threads. The longest path is a write
 * with a deadline: it makes the descriptor non-blocking, holds SIGPIPE back on the calling thread,
 * and alternates writes with waits in poll until the bytes are out, the deadline passes or an
 * error ends it. The signal mask and then the descriptor's flags are put back afterwards. A
 * detached thread gets its name and body in a heap object that it owns once it has started.
 */
#include "klovi/platform/descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace klovi::platform {
namespace {

// Keeps the wait within poll's int argument; a longer deadline just takes another round of the
// loop.
constexpr int64_t kLongestPollMillis = 1'000'000'000;

// SIGPIPE blocked on this thread for the object's life; a signal raised by
// a failed write meanwhile is taken back before the mask is restored.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &set_, &previous_) == 0;
  }
  ~PipeSignalBlock() {
    if (!blocked_) return;
    const timespec none{0, 0};
    // The zero timeout makes this a poll: it fails with EAGAIN once no SIGPIPE is pending.
    // Unblocking with one still pending would deliver it.
    while (sigtimedwait(&set_, nullptr, &none) >= 0 || errno == EINTR) {
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t set_;
  sigset_t previous_;
  bool blocked_ = false;
};

}  // namespace

// A result of 0 for a non-zero size means end of file; fewer bytes than asked for is a normal
// result.
std::expected<size_t, int> readSome(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

DeadlineWrite writeAllBefore(int fd, std::string_view bytes,
                             std::chrono::steady_clock::time_point deadline, Clock& clock) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return {DeadlineWrite::Kind::failed, errno};
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return {DeadlineWrite::Kind::failed, errno};
  DeadlineWrite outcome{DeadlineWrite::Kind::wrote};
  {
    PipeSignalBlock block;
    size_t done = 0;
    while (done < bytes.size()) {
      // Checked before each write, so a lapsed deadline sends nothing more, though earlier rounds
      // may already have sent part of the bytes. Empty input never gets here and counts as wrote.
      if (clock.monotonicNow() >= deadline) {
        outcome = {DeadlineWrite::Kind::timedOut};
        break;
      }
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) {
        outcome = {DeadlineWrite::Kind::failed, 0};
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        outcome = {DeadlineWrite::Kind::failed, errno};
        break;
      }
      const auto left = deadline - clock.monotonicNow();
      if (left <= std::chrono::nanoseconds::zero()) {
        outcome = {DeadlineWrite::Kind::timedOut};
        break;
      }
      // The cast drops fractions, so 0.4 ms left would become 0 and spin; adding 1 waits 1 ms
      // instead.
      const int64_t millis =
          std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1,
                            kLongestPollMillis);
      pollfd ready{fd, POLLOUT, 0};
      // Readiness, a timeout and EINTR all go back to the top, where the deadline is checked and
      // the write tried again.
      if (::poll(&ready, 1, static_cast<int>(millis)) < 0 && errno != EINTR) {
        outcome = {DeadlineWrite::Kind::failed, errno};
        break;
      }
    }
  }
  (void)::fcntl(fd, F_SETFL, flags);
  return outcome;
}

bool enlargePipe(int fd, size_t bytes) {
  return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes)) >= 0;
}

// On Linux the first thread's id equals the process id.
bool onInitialThread() { return ::syscall(SYS_gettid) == ::getpid(); }

pid_t processId() { return ::getpid(); }

pid_t parentProcessId() { return ::getppid(); }

void exitImmediately(int status) { ::_exit(status); }

void ignorePipeSignal() { (void)::signal(SIGPIPE, SIG_IGN); }

bool startDetachedThread(const char* name, size_t stackBytes, std::function<void()> body) {
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  (void)pthread_attr_setstacksize(&attr, std::max<size_t>(stackBytes, PTHREAD_STACK_MIN));
  (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* raw) -> void* {
        std::unique_ptr<Start> own(static_cast<Start*>(raw));
        (void)pthread_setname_np(pthread_self(), own->name.substr(0, 15).c_str());
        own->body();
        return nullptr;
      },
      start.get());
  (void)pthread_attr_destroy(&attr);
  // On failure no thread took the object, so `start` still frees it; on success it must let go, or
  // both would delete it.
  if (made != 0) return false;
  (void)start.release();
  return true;
}

}  // namespace klovi::platform
