// WorkerSpin: whether the speech model's OpenMP workers may spin briefly
// before they sleep, switched while the process runs. The OpenMP runtime
// reads its spin count (GOMP_SPINCOUNT) once, as it loads, so a process that
// lives through changes in the machine's load, such as the job server, cannot
// set it again. The runtime does skip the spin, by its documented rule, while
// it manages more threads than there are cores (with the passive wait policy
// the workers then sleep at once): holding parks an idle team of one thread
// per core, which makes that so; letting go ends the team and the spin count
// given at load applies again.
//
// Only how workers wait changes, never how many compute a step or what they
// compute, so results are the same held or not.
//
// Threading: one owner thread calls hold() and the destructor. Holding
// blocks while the parked team starts (about a millisecond); letting go
// while its threads end.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace klovi::engine {

class WorkerSpin {
 public:
  WorkerSpin() = default;
  // Lets go, as hold(false).
  ~WorkerSpin();
  WorkerSpin(const WorkerSpin&) = delete;
  WorkerSpin& operator=(const WorkerSpin&) = delete;

  // true: from the return on, the workers wait without spinning; false:
  // with the spin given at load. Asking for the state already in force does
  // nothing. Without a thread to be had the workers keep spinning.
  void hold(bool noSpin);
  bool held() const { return parked_.joinable(); }

  // The name of every thread of the parked team.
  static constexpr const char* kThreadName = "klovi-no-spin";

 private:
  std::thread parked_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool release_ = false;
};

}  // namespace klovi::engine
