// The seams the benchmarks run on. A benchmark is a program of its own: like
// a main, it picks the real file system, environment, clock, HTTP client and
// random source once, here, and hands them to the code it measures. Nothing
// else in bench/ names a real seam or reads the process environment.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::bench {

// The real seams, made on first use and kept for the life of the process.
platform::Services& services();
// The benchmark process's one log of refused settings-file keys, writing to
// standard error; made and kept as the seams are.
library::RefusalLog& refusals();

// The positive number the environment gives `name` (a benchmark's knob,
// e.g. KLOVI_BENCH_THREADS), else `fallback`.
double positiveSetting(std::string_view name, double fallback);

// The folder for a benchmark's scratch files: TMPDIR when set, else /tmp.
std::string scratchParent();

// The machine's load averages over 1, 5 and 15 minutes ("12.64 12.00
// 16.40"), printed before and after a run so that its figures can be read
// against what else the machine did; "unknown" when the system gives none.
std::string loadAverages();

// The CPU seconds of the whole process so far (every thread, user and
// system).
inline double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Leaves out the lines every benchmark ends with (its wall and CPU time and
// the load): for a benchmark's process that stands in for another program,
// whose output is not the benchmark's.
void skipRunReport();
bool runReportSkipped();

// The CPU seconds, user and system, of this process's waited-for children
// so far: the processes a timed command ran and reaped.
double childrenCpuSeconds();

// The CPU seconds so far of the live process `pid`, all its threads, user
// and system (fields 14 and 15 of /proc/<pid>/stat); 0 when unreadable.
double processCpuSeconds(pid_t pid);

struct MeasuredProcess {
  std::string name;
  pid_t pid = 0;
};
// Sleeps `seconds` of wall time and answers the share of one core, in
// percent, that each of the live `processes` used meanwhile; prints a line
// for each, its name padded to `nameWidth`: "<name> <used> s CPU in
// <wall> s: <share>% of one core".
std::vector<double> cpuShares(const std::vector<MeasuredProcess>& processes, double seconds,
                              int nameWidth);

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

// The CPU seconds of the calling thread so far.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The median CPU seconds of the calling thread over `runs` timings each of
// `first` and `second`, taken in turn so that a change in the machine's load
// falls on both alike. CPU time is the work's own cost, which a loaded
// machine stretches far less than wall time (there a longer run is preempted
// more often, a short one may fit in one time slice).
template <typename First, typename Second>
std::pair<double, double> interleavedMedianCpuSeconds(int runs, First&& first, Second&& second) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < runs; ++i) {
    double start = threadCpuSeconds();
    first();
    a.push_back(threadCpuSeconds() - start);
    start = threadCpuSeconds();
    second();
    b.push_back(threadCpuSeconds() - start);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[a.size() / 2], b[b.size() / 2]};
}

}  // namespace klovi::bench
