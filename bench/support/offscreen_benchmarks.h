// The main of a Google Benchmark program over Qt widgets: a QApplication on
// the offscreen platform, given as an argument so the benchmarks leave the
// environment alone, then every benchmark the command line selects.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

namespace klovi::bench {

inline int runOffscreenBenchmarks(int argc, char** argv, const char* programName) {
  std::string name = programName;
  std::string flag = "-platform";
  std::string platform = "offscreen";
  int qtArgc = 3;
  char* qtArgv[] = {name.data(), flag.data(), platform.data(), nullptr};
  QApplication app(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace klovi::bench
