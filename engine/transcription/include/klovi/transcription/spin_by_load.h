// SpinByLoad: keeps a WorkerSpin held while the machine is busy and lets it
// go while it is quiet, judged again and again for as long as it lives.
//
// A transcription that starts on a quiet machine runs best with its workers
// spinning between steps; but a long one may meet other work started after
// it (the next recording's capture, a build), and workers that spin then
// take the cores the next step needs and the transcript takes several times
// as long. So the machine is judged as the watch starts, before the first
// step, and then every period: busy while the tasks runnable besides this
// process's own threads, taken as the mean of the last few samples, reach
// half the cores (one sample is a snapshot of threads that come and go).
//
// Threading: the spin is the watch's from construction to destruction (its
// owner must not call hold() meanwhile); the constructor and the destructor
// run on the owner's thread, the samples on the watch's own.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "klovi/platform/clock.h"
#include "klovi/transcription/worker_spin.h"

namespace klovi::engine {

class SpinByLoad {
 public:
  // The tasks runnable right now that are not this process's threads.
  using OthersRunnable = std::function<double()>;

  static constexpr std::chrono::milliseconds kPeriod{250};
  // How many of the latest samples are judged together.
  static constexpr std::size_t kSamples = 4;

  // Whether a machine of `cores` cores with `runnable` other tasks is busy:
  // half its cores or more taken.
  static bool busy(double runnable, unsigned cores);

  // Takes the first sample and holds or lets go by it before returning,
  // then samples every `period` (waited on `clock`).
  SpinByLoad(WorkerSpin& spin, unsigned cores, OthersRunnable othersRunnable,
             platform::Clock& clock, std::chrono::nanoseconds period = kPeriod);
  // Stops the sampling; the spin stays as last judged.
  ~SpinByLoad();
  SpinByLoad(const SpinByLoad&) = delete;
  SpinByLoad& operator=(const SpinByLoad&) = delete;

  // Whether the latest judgement held the spin; safe from any thread.
  bool holding() const { return holding_.load(); }
  // How many samples have been judged so far; safe from any thread.
  std::size_t judged() const { return judged_.load(); }

 private:
  void judge();

  WorkerSpin& spin_;
  const unsigned cores_;
  OthersRunnable othersRunnable_;
  std::deque<double> samples_;
  std::atomic<bool> holding_{false};
  std::atomic<std::size_t> judged_{0};
  std::jthread watch_;
};

}  // namespace klovi::engine
