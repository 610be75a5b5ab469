// The seams the benchmarks run on. A benchmark is a program of its own: like
// a main, it picks the real file system, environment, clock, HTTP client and
// random source once, here, and hands them to the code it measures. Nothing
// else in bench/ names a real seam or reads the process environment.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/services.h"

namespace klovi::bench {

// The real seams, made on first use and kept for the life of the process.
platform::Services& services();

// The positive number the environment gives `name` (a benchmark's knob,
// e.g. KLOVI_BENCH_THREADS), else `fallback`.
double positiveSetting(std::string_view name, double fallback);

// The folder for a benchmark's scratch files: TMPDIR when set, else /tmp.
std::string scratchParent();

// The median of `runs` timings of `work`, in seconds: for the ratios a
// benchmark prints after its runs, measured in the same process.
template <typename Work>
double medianSeconds(int runs, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace klovi::bench
