// platform::startOffThisCore: where a thread just made begins to run; and
// platform::Aside: a value worked out on such a thread.
//
// A new thread begins on the core of the thread that made it and waits
// there, runnable, while its maker runs on, until the scheduler moves one
// of them: work handed to a thread so that it runs beside its maker's
// starts only when the maker blocks. startOffThisCore lets `thread` (just
// made, by the calling thread) run on any core the process may use but the
// caller's, at once; nothing where the process may use one core only, or
// where the system refuses.
//
// Aside<T> runs `work` on a thread of its own, begun that way, as it is
// made; get() waits for the answer (or rethrows what `work` threw). Where
// the system gives no thread, the first get() works it out on the thread
// that asks. The thread is joined as the Aside goes; answer() may be kept
// and waited on longer, from any thread.
//
// Threading: call startOffThisCore on the thread that made `thread`, while
// `thread` runs. An Aside is made and goes on one thread; `work` must be
// safe to run on another.
#pragma once

#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

namespace klovi::platform {

void startOffThisCore(pthread_t thread);

template <class T>
class Aside {
 public:
  explicit Aside(std::function<T()> work) {
    std::packaged_task<T()> task(work);
    std::shared_future<T> answer = task.get_future().share();
    try {
      thread_ = std::jthread(std::move(task));
      startOffThisCore(thread_.native_handle());
      answer_ = std::move(answer);
    } catch (const std::system_error&) {
      answer_ = std::async(std::launch::deferred, std::move(work)).share();
    }
  }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  const T& get() const { return answer_.get(); }
  // Whether the answer is there, without waiting.
  bool ready() const {
    return answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  const std::shared_future<T>& answer() const { return answer_; }

 private:
  std::shared_future<T> answer_;
  std::jthread thread_;
};

}  // namespace klovi::platform
