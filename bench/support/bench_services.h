// The seams the benchmarks run on. A benchmark is a program of its own: like
// a main, it picks the real file system, environment, clock, HTTP client and
// random source once, here, and hands them to the code it measures. Nothing
// else in bench/ names a real seam or reads the process environment.
#pragma once

#include <string>
#include <string_view>

#include "klovi/platform/services.h"

namespace klovi::bench {

// The real seams, made on first use and kept for the life of the process.
platform::Services& services();

// The positive number the environment gives `name` (a benchmark's knob,
// e.g. KLOVI_BENCH_THREADS), else `fallback`.
double positiveSetting(std::string_view name, double fallback);

// The folder for a benchmark's scratch files: TMPDIR when set, else /tmp.
std::string scratchParent();

}  // namespace klovi::bench
