#include "quick_notes/load_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace klovi::voice::internal {
namespace {

// The threads beside the caller's: as many as a load asks for at most.
constexpr std::size_t kMostHelpers = 15;
constexpr auto kLookAhead = std::chrono::microseconds(300);

// Tells the core this thread only waits on a word, as it looks again.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A load starts a run of its workers several times within a few
// milliseconds, so a start must cost little: the workers sleep on one word
// that holds the run's number, the places it wants and the places taken,
// and each takes its place by one exchange on it, with no lock to queue on
// as they wake together. A place can only be taken in the run the word
// names, so a worker late to wake never counts in another run.
class Workers {
 public:
  static Workers& shared() {
    static Workers workers;
    return workers;
  }

  void run(std::size_t threads, const std::function<void()>& work) {
    const std::size_t helpers = std::min(threads > 0 ? threads - 1 : 0, kMostHelpers);
    if (helpers == 0) {
      work();
      return;
    }
    std::lock_guard turn(turn_);
    const std::uint64_t round = roundOf(state_.load(std::memory_order_relaxed));
    while (threads_.size() < helpers) {
      // A new thread starts from the run before this one, so it may take
      // part in this one.
      threads_.emplace_back([this, round](std::stop_token stop) { serve(stop, round); });
    }
    work_ = &work;
    finished_.store(0, std::memory_order_relaxed);
    state_.store(pack(round + 1, helpers, 0), std::memory_order_release);
    state_.notify_all();
    work();
    for (std::size_t done; (done = finished_.load(std::memory_order_acquire)) != helpers;) {
      finished_.wait(done, std::memory_order_acquire);
    }
  }

  ~Workers() {
    for (std::jthread& thread : threads_) thread.request_stop();
    state_.store(pack(roundOf(state_.load()) + 1, 0, 0), std::memory_order_release);
    state_.notify_all();
    threads_.clear();  // joins
  }

 private:
  Workers() = default;

  static std::uint64_t pack(std::uint64_t round, std::uint64_t wanted, std::uint64_t taken) {
    return round << 32 | wanted << 16 | taken;
  }
  static std::uint64_t roundOf(std::uint64_t state) { return state >> 32; }
  static std::uint64_t wantedOf(std::uint64_t state) { return state >> 16 & 0xFFFF; }
  static std::uint64_t takenOf(std::uint64_t state) { return state & 0xFFFF; }

  void serve(std::stop_token stop, std::uint64_t seen) {
    std::uint64_t state = state_.load(std::memory_order_acquire);
    for (;;) {
      // A load's steps follow each other closely: a worker looks for the
      // next one a little while before it sleeps.
      const auto until = std::chrono::steady_clock::now() + kLookAhead;
      while (roundOf(state) == seen && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 64 && roundOf(state) == seen; ++i) {
          relax();
          state = state_.load(std::memory_order_acquire);
        }
      }
      while (roundOf(state) == seen) {
        state_.wait(state, std::memory_order_acquire);
        state = state_.load(std::memory_order_acquire);
      }
      if (stop.stop_requested()) return;
      seen = roundOf(state);
      while (takenOf(state) < wantedOf(state)) {
        // On failure `state` is the word as it is now, perhaps a later run.
        if (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
          continue;
        }
        // The run this worker took part in, which it leaves to the others
        // from here (a run begun while it tried may be this one).
        seen = roundOf(state);
        const std::uint64_t wanted = wantedOf(state);
        (*work_)();
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == wanted) {
          finished_.notify_one();
        }
        break;
      }
      state = state_.load(std::memory_order_acquire);
    }
  }

  std::mutex turn_;  // one run at a time
  std::vector<std::jthread> threads_;
  const std::function<void()>* work_ = nullptr;
  std::atomic<std::uint64_t> state_{0};
  std::atomic<std::size_t> finished_{0};
};

}  // namespace

void runAtOnce(std::size_t threads, const std::function<void()>& work) {
  Workers::shared().run(threads, work);
}

void forEachAtOnce(std::size_t threads, std::size_t count,
                   const std::function<void(std::size_t)>& each) {
  std::atomic<std::size_t> next{0};
  runAtOnce(std::min(threads, count), [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) each(i);
  });
}

}  // namespace klovi::voice::internal
