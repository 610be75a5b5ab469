#include "klovi/platform/bounded_pipe_feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace klovi::platform {
namespace {

constexpr int kPollMillis = 50;

sigset_t pipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

// Linux sends the SIGPIPE of a failed pipe write to the writing thread; with
// it blocked there, it waits pending on this thread alone. Take it back, so
// it can never be delivered should the mask ever change.
void takeBackPipeSignal() {
  const sigset_t set = pipeSignal();
  const timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
  }
}

}  // namespace

BoundedPipeFeeder::BoundedPipeFeeder(PipeEnd handle, std::string payload)
    : handle_(std::move(handle)), payload_(std::move(payload)) {}

std::unique_ptr<BoundedPipeFeeder> BoundedPipeFeeder::start(PipeEnd handle, std::string payload) {
  std::unique_ptr<BoundedPipeFeeder> feeder(
      new BoundedPipeFeeder(std::move(handle), std::move(payload)));
  const int fd = feeder->handle_.fd();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    feeder->protectionsFailed_ = true;
  }
  // The thread inherits the creator's signal mask: block SIGPIPE around its
  // creation, so it is blocked there from the thread's first instruction.
  const sigset_t set = pipeSignal();
  sigset_t previous;
  if (pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) feeder->protectionsFailed_ = true;
  try {
    feeder->worker_ =
        std::jthread([self = feeder.get()](std::stop_token stop) { self->run(stop); });
  } catch (const std::system_error&) {
    // No thread: nothing is written, and the child sees an empty input.
    feeder->closeOnce();
    feeder->finished_.signal();
  }
  (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return feeder;
}

BoundedPipeFeeder::~BoundedPipeFeeder() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void BoundedPipeFeeder::requestStop() { worker_.request_stop(); }

void BoundedPipeFeeder::run(std::stop_token stop) {
  const int fd = handle_.fd();
  std::size_t done = 0;
  bool protectedDescriptor = false;
  {
    std::lock_guard lock(mu_);
    protectedDescriptor = !protectionsFailed_;
  }
  while (protectedDescriptor && done < payload_.size() && !stop.stop_requested()) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, kPollMillis);
    if (polled < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled == 0) continue;
    if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) break;  // the reader has gone
    const std::size_t size = std::min(kChunkSize, payload_.size() - done);
    const ssize_t put = ::write(fd, payload_.data() + done, size);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      std::lock_guard lock(mu_);
      written_ = done;
      continue;
    }
    if (put == 0) break;
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EPIPE) takeBackPipeSignal();
    break;
  }
  closeOnce();
  finished_.signal();
}

void BoundedPipeFeeder::closeOnce() {
  {
    std::lock_guard lock(mu_);
    if (closeCalls_ > 0) return;
    ++closeCalls_;
  }
  handle_.close();
}

std::size_t BoundedPipeFeeder::written() {
  std::lock_guard lock(mu_);
  return written_;
}

int BoundedPipeFeeder::closeCalls() {
  std::lock_guard lock(mu_);
  return closeCalls_;
}

bool BoundedPipeFeeder::protectionsFailed() {
  std::lock_guard lock(mu_);
  return protectionsFailed_;
}

}  // namespace klovi::platform
