#include "klovi/transcription/worker_spin.h"

#if KLOVI_HAVE_OPENMP
#include <omp.h>
#endif
#include <pthread.h>

#include <system_error>

namespace klovi::engine {

WorkerSpin::~WorkerSpin() { hold(false); }

void WorkerSpin::hold(bool noSpin) {
  if (noSpin == held()) return;
#if !KLOVI_HAVE_OPENMP
  // Without OpenMP the speech model's workers are plain threads that never
  // spin: there is nothing to hold.
  if (noSpin) return;
#endif
  if (!noSpin) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    // The team's threads belong to the parked thread's pool and end with it.
    parked_.join();
    return;
  }
  started_ = false;
  release_ = false;
  try {
    parked_ = std::thread([this] {
      // The team's workers take this name from the thread that makes them,
      // so the parked threads show as such in a thread list.
      (void)pthread_setname_np(pthread_self(), kThreadName);
      // One region makes the team; its workers then sleep in the pool, which
      // lives as long as this thread, and the runtime counts them all the
      // while. The work inside only keeps the region from being empty.
#if KLOVI_HAVE_OPENMP
      int members = 0;
#pragma omp parallel num_threads(omp_get_num_procs()) reduction(+ : members)
      members += 1;
      (void)members;
#endif
      std::unique_lock<std::mutex> lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return release_; });
    });
  } catch (const std::system_error&) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return started_; });
}

}  // namespace klovi::engine
