#include "klovi/platform/bounded_pipe_drain.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace klovi::platform {
namespace {

constexpr int kPollMillis = 50;

}  // namespace

BoundedPipeDrain::BoundedPipeDrain(PipeEnd handle, std::shared_ptr<CappedBuffer> buffer,
                                   ChunkCallback onChunk, std::function<void()> onFinish)
    : handle_(std::move(handle)),
      buffer_(std::move(buffer)),
      onChunk_(std::move(onChunk)),
      onFinish_(std::move(onFinish)) {}

std::unique_ptr<BoundedPipeDrain> BoundedPipeDrain::start(PipeEnd handle,
                                                          std::shared_ptr<CappedBuffer> buffer,
                                                          ChunkCallback onChunk,
                                                          std::function<void()> onFinish) {
  if (const int flags = ::fcntl(handle.fd(), F_GETFL); flags >= 0) {
    (void)::fcntl(handle.fd(), F_SETFL, flags | O_NONBLOCK);
  }
  std::unique_ptr<BoundedPipeDrain> drain(new BoundedPipeDrain(
      std::move(handle), std::move(buffer), std::move(onChunk), std::move(onFinish)));
  try {
    drain->worker_ = std::jthread([self = drain.get()](std::stop_token stop) { self->run(stop); });
  } catch (const std::system_error&) {
    // No thread: end as a stopped drain would, without reading.
    std::stop_source stopped;
    stopped.request_stop();
    drain->run(stopped.get_token());
  }
  return drain;
}

BoundedPipeDrain::~BoundedPipeDrain() {
  // The jthread member requests a stop and joins; nothing else may go first.
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void BoundedPipeDrain::requestStop() { worker_.request_stop(); }

void BoundedPipeDrain::run(std::stop_token stop) {
  std::vector<char> chunk(kChunkSize);
  const int fd = handle_.fd();
  bool eof = false;
  while (!stop.stop_requested()) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kPollMillis);
    if (polled < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled == 0) continue;
    if (ready.revents & POLLNVAL) break;
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      if (buffer_) buffer_->append(chunk.data(), got);
      if (onChunk_) onChunk_(chunk.data(), static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      eof = true;
      break;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    break;
  }
  if (eof) {
    std::lock_guard lock(mu_);
    sawEOF_ = true;
  }
  if (onFinish_) onFinish_();
  {
    std::lock_guard lock(mu_);
    ++closeCalls_;
  }
  handle_.close();
  finished_.signal();
}

bool BoundedPipeDrain::sawEOF() {
  std::lock_guard lock(mu_);
  return sawEOF_;
}

int BoundedPipeDrain::closeCalls() {
  std::lock_guard lock(mu_);
  return closeCalls_;
}

void BoundedPipeDrain::waitAll(const std::vector<BoundedPipeDrain*>& drains) {
  for (auto* drain : drains) drain->finished().wait();
}

bool BoundedPipeDrain::waitAllUncancellable(const std::vector<BoundedPipeDrain*>& drains,
                                            Clock& clock, double timeoutSeconds) {
  const auto budget = timeoutBudget(timeoutSeconds);
  const auto startedAt = clock.monotonicNow();
  bool all = true;
  for (auto* drain : drains) {
    const auto left = budget - (clock.monotonicNow() - startedAt);
    const double leftSeconds = left.count() > 0 ? std::chrono::duration<double>(left).count() : 0.0;
    all = drain->finished().waitUncancellable(clock, leftSeconds) && all;
  }
  return all;
}

}  // namespace klovi::platform
