#include "klovi/platform/pipe_poller.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace klovi::platform {
namespace {

// The longest one poll sleeps, so that a deadline on a clock that is not the
// system's is still noticed.
constexpr std::chrono::milliseconds kPollSlice(50);

}  // namespace

// The wake-up descriptor, shared with every waker handed out, so that a late
// wake after the poller is gone writes to a descriptor that is still ours.
class PipePoller::Wake {
 public:
  explicit Wake(int fd) : fd_(fd) {}
  ~Wake() { (void)::close(fd_); }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  int fd() const { return fd_; }
  void signal() {
    const std::uint64_t one = 1;
    // The counter only overflows after 2^64 - 1 wakes; a failed write can
    // only be EINTR or a full counter, and a full counter is awake already.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  // Empties the counter; true when there was a wake.
  bool take() {
    std::uint64_t count = 0;
    for (;;) {
      if (::read(fd_, &count, sizeof count) == sizeof count) return count > 0;
      if (errno != EINTR) return false;
    }
  }

 private:
  const int fd_;
};

struct PipePoller::Source {
  PipeEnd handle;
  std::shared_ptr<CappedBuffer> buffer;
  ChunkCallback onChunk;
  std::function<void()> onFinish;
  bool ended = false;
  bool sawEOF = false;
};

std::expected<std::unique_ptr<PipePoller>, Error> PipePoller::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(Error::fromErrno(errno, "", "eventfd"));
  return std::unique_ptr<PipePoller>(new PipePoller(std::make_shared<Wake>(fd)));
}

PipePoller::PipePoller(std::shared_ptr<Wake> wake) : wake_(std::move(wake)), chunk_(kChunkSize) {}

PipePoller::~PipePoller() = default;

std::size_t PipePoller::add(PipeEnd handle, std::shared_ptr<CappedBuffer> buffer,
                            ChunkCallback onChunk, std::function<void()> onFinish) {
  if (const int flags = ::fcntl(handle.fd(), F_GETFL); flags >= 0) {
    (void)::fcntl(handle.fd(), F_SETFL, flags | O_NONBLOCK);
  }
  sources_.push_back(
      {std::move(handle), std::move(buffer), std::move(onChunk), std::move(onFinish)});
  return sources_.size() - 1;
}

std::function<void()> PipePoller::waker() const {
  return [wake = wake_] { wake->signal(); };
}

void PipePoller::finish(Source& source, bool eof) {
  if (source.ended) return;
  source.ended = true;
  source.sawEOF = eof;
  if (source.onFinish) source.onFinish();
  source.handle.close();
}

void PipePoller::readReady(Source& source) {
  const ssize_t got = ::read(source.handle.fd(), chunk_.data(), chunk_.size());
  if (got > 0) {
    if (source.buffer) source.buffer->append(chunk_.data(), got);
    if (source.onChunk) source.onChunk(chunk_.data(), static_cast<std::size_t>(got));
    return;
  }
  if (got == 0) return finish(source, true);
  if (errno == EINTR || errno == EAGAIN) return;
  finish(source, false);
}

PipePoller::Pump PipePoller::pump(Clock& clock,
                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                  std::optional<std::size_t> until) {
  auto done = [&] {
    if (until) return sources_.at(*until).ended;
    return std::all_of(sources_.begin(), sources_.end(),
                       [](const Source& source) { return source.ended; });
  };
  std::vector<pollfd> ready;
  std::vector<std::size_t> indices;
  for (;;) {
    if (done()) return Pump::ended;
    ready.clear();
    indices.clear();
    ready.push_back({wake_->fd(), POLLIN, 0});
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i].ended) continue;
      ready.push_back({sources_[i].handle.fd(), POLLIN, 0});
      indices.push_back(i);
    }
    auto slice = kPollSlice;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock.monotonicNow());
      slice = std::clamp(left, std::chrono::milliseconds(0), kPollSlice);
    }
    const int polled = ::poll(ready.data(), ready.size(), static_cast<int>(slice.count()));
    if (polled < 0 && errno != EINTR) {
      // poll only fails for want of memory here: end every end as a read
      // error would, rather than spin.
      for (auto index : indices) finish(sources_[index], false);
      continue;
    }
    if (polled > 0) {
      for (std::size_t k = 1; k < ready.size(); ++k) {
        if (ready[k].revents == 0) continue;
        Source& source = sources_[indices[k - 1]];
        if (ready[k].revents & POLLNVAL) {
          finish(source, false);
        } else {
          readReady(source);
        }
      }
      if ((ready[0].revents & POLLIN) && wake_->take()) return Pump::woken;
    }
    if (done()) return Pump::ended;
    if (deadline && clock.monotonicNow() >= *deadline) return Pump::timedOut;
  }
}

void PipePoller::stop(std::size_t index) { finish(sources_.at(index), false); }

bool PipePoller::ended(std::size_t index) const { return sources_.at(index).ended; }

bool PipePoller::sawEOF(std::size_t index) const { return sources_.at(index).sawEOF; }

}  // namespace klovi::platform
