// platform::PipePoller: reads several pipe ends (a child's output and error)
// on the calling thread, with one poll over all of them, so that a child
// never blocks on a full pipe however it interleaves its writes, and the
// caller needs no reader thread per pipe. Each end collects into a
// CappedBuffer, hands each chunk to a callback, both or neither.
//
// Errors are never reported while reading: any read failure but
// EINTR/EAGAIN ends that end, and the owner learns it from sawEOF() being
// false.
//
// Threading: one thread at a time adds, pumps and stops; the callbacks run
// on that thread. The waker may be called from any thread, at any time,
// also after the poller is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/error.h"
#include "klovi/platform/pipe.h"

namespace klovi::platform {

class PipePoller {
 public:
  static constexpr std::size_t kChunkSize = 8192;

  // Called with the poller's reusable chunk and the number of bytes read.
  using ChunkCallback = std::function<void(const char* bytes, std::size_t count)>;

  // What ended a pump().
  enum class Pump {
    ended,     // the end waited for (or every end) has ended
    woken,     // the waker was called since the last pump that said so
    timedOut,  // the deadline passed
  };

  // Errors: the system's (EMFILE, ENFILE) when the wake-up descriptor cannot
  // be made, through fromErrno.
  [[nodiscard]] static std::expected<std::unique_ptr<PipePoller>, Error> create();

  // Closes every end still open without running its onFinish.
  ~PipePoller();
  PipePoller(const PipePoller&) = delete;
  PipePoller& operator=(const PipePoller&) = delete;

  // Switches `handle` to non-blocking mode (a failure is ignored) and reads
  // it from the next pump on. `onFinish` runs once when reading it ends (end
  // of file, a read error or stop()), before the end is closed. Answers the
  // end's index, counted from 0 in the order of the calls.
  std::size_t add(PipeEnd handle, std::shared_ptr<CappedBuffer> buffer,
                  ChunkCallback onChunk = nullptr, std::function<void()> onFinish = nullptr);

  // Makes the pump in progress, or else the next one, answer `woken`. Never
  // blocks; wakes made before that answer count as one.
  std::function<void()> waker() const;

  // Reads whatever is ready until end `until` has ended (every end, when
  // none), the waker has been called, or `deadline` (none: no limit) has
  // passed on `clock`'s monotonic time, checked at least every 50 ms. An end
  // that has already ended answers `ended` at once; a wake is reported
  // before a passed deadline.
  [[nodiscard]] Pump pump(Clock& clock,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          std::optional<std::size_t> until = std::nullopt);

  // Stops reading end `index` now: its onFinish runs, then it is closed. An
  // end that has ended already is left as it is.
  void stop(std::size_t index);

  // Whether reading end `index` has ended, and whether it ended at end of
  // file.
  bool ended(std::size_t index) const;
  bool sawEOF(std::size_t index) const;

 private:
  struct Source;
  class Wake;

  explicit PipePoller(std::shared_ptr<Wake> wake);
  void finish(Source& source, bool eof);
  // Reads one chunk of `source`, which poll found ready.
  void readReady(Source& source);

  std::shared_ptr<Wake> wake_;
  std::vector<Source> sources_;
  std::vector<char> chunk_;
};

}  // namespace klovi::platform
