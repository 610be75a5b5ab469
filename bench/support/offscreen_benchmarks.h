// The main of a Google Benchmark program over Qt widgets: a QApplication on
// the offscreen platform, given as an argument so the benchmarks leave the
// environment alone, then every benchmark the command line selects.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include "offscreen_app.h"

namespace klovi::bench {

inline int runOffscreenBenchmarks(int argc, char** argv, const char* programName) {
  OffscreenArguments qt(programName);
  QApplication app(qt.argc, qt.argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace klovi::bench
