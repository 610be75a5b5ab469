// platform::BoundedPipeDrain: reads one pipe (a child's output or error) on
// a thread of its own until end of file or a stop, so the child never
// blocks on a full pipe; collects into a CappedBuffer, hands each chunk to a
// callback, both or neither.
//
// Errors are never reported: any read failure but EINTR/EAGAIN ends the
// drain, and the owner learns it from sawEOF() being false.
//
// Threading: start() returns at once; the callbacks run on the drain's
// thread, outside its lock; the accessors may be called from any thread.
// Destroying the drain requests a stop and waits for its thread (about
// 50 ms at most once reading blocks no more).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/exit_latch.h"
#include "klovi/platform/pipe.h"

namespace klovi::platform {

class BoundedPipeDrain {
 public:
  static constexpr std::size_t kChunkSize = 8192;

  // Called with the drain's reusable chunk and the number of bytes read.
  using ChunkCallback = std::function<void(const char* bytes, std::size_t count)>;

  // Switches `handle` to non-blocking mode (a failure is ignored) and starts
  // reading. `onFinish` runs once when reading ends, before the pipe end is
  // closed; `finished()` fires after both.
  static std::unique_ptr<BoundedPipeDrain> start(PipeEnd handle,
                                                 std::shared_ptr<CappedBuffer> buffer,
                                                 ChunkCallback onChunk = nullptr,
                                                 std::function<void()> onFinish = nullptr);

  ~BoundedPipeDrain();
  BoundedPipeDrain(const BoundedPipeDrain&) = delete;
  BoundedPipeDrain& operator=(const BoundedPipeDrain&) = delete;

  // Ends reading within about 50 ms, or right after the chunk in hand.
  void requestStop();

  ExitLatch& finished() { return finished_; }
  // Reading ended at end of file (not by a stop or an error).
  bool sawEOF();
  // Times the pipe end was closed: 0 while running, then 1.
  int closeCalls();

  // Waits, in list order, for every drain to finish.
  static void waitAll(const std::vector<BoundedPipeDrain*>& drains);
  // The same within one shared budget (timeoutBudget(`timeoutSeconds`)) on
  // `clock`: true when every drain finished. Every drain is waited for.
  [[nodiscard]] static bool waitAllUncancellable(const std::vector<BoundedPipeDrain*>& drains,
                                                 Clock& clock, double timeoutSeconds);

 private:
  BoundedPipeDrain(PipeEnd handle, std::shared_ptr<CappedBuffer> buffer, ChunkCallback onChunk,
                   std::function<void()> onFinish);
  void run(std::stop_token stop);

  PipeEnd handle_;
  std::shared_ptr<CappedBuffer> buffer_;
  ChunkCallback onChunk_;
  std::function<void()> onFinish_;
  std::mutex mu_;
  bool sawEOF_ = false;
  int closeCalls_ = 0;
  ExitLatch finished_;
  std::jthread worker_;
};

}  // namespace klovi::platform
