// The CPU time of klovi-recorder's self-test modes, each a real process
// with its home and temporary folders in a folder of the bench's own:
// the four capture modes (topology, level, armed, mic-format) one after the
// other in one run (goal: under 1 s), and --selftest-notify-routing alone
// (goal: under 0.5 s, the median of 5 runs). Each figure counts the
// recorder and whatever it waited for (the record-start stubs among them).
//   build/ci/bench/recorder_selftest_bench
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace {

using klovi::bench::childrenCpuSeconds;

// The CPU seconds of the modes run one after the other; false in `passed`
// when one of them did not pass.
double cpuOf(const std::vector<std::string>& modes, const klovi::testing::TempDir& dir,
             bool& passed) {
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + dir / "home",
                                     "KLOVI_STATE_DIR=" + dir / "state", "TMPDIR=" + dir / "tmp"};
  const double before = childrenCpuSeconds();
  for (const auto& mode : modes) {
    klovi::testing::ChildProcess recorder({KLOVI_RECORDER_BINARY, mode},
                                          {.env = env,
                                           .in = klovi::testing::Stdio::discard(),
                                           .out = klovi::testing::Stdio::discard(),
                                           .err = klovi::testing::Stdio::discard()});
    passed = recorder.wait() == 0 && passed;
  }
  return childrenCpuSeconds() - before;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  klovi::testing::TempDir dir;
  for (const char* sub : {"home", "state", "tmp"}) ::mkdir((dir / sub).c_str(), 0700);
  bool passed = true;
  const double capture = cpuOf(
      {"--selftest-topology", "--selftest-level", "--selftest-armed", "--selftest-mic-format"}, dir,
      passed);
  std::vector<double> notify;
  for (int i = 0; i < 5; ++i) notify.push_back(cpuOf({"--selftest-notify-routing"}, dir, passed));
  const double routing = median(notify);
  std::printf("capture self-tests, the four in one run: %.3f s CPU (goal < 1 s)\n", capture);
  std::printf("notify-routing self-test: median %.3f s CPU of 5 (%.3f-%.3f; goal < 0.5 s)\n",
              routing, *std::min_element(notify.begin(), notify.end()),
              *std::max_element(notify.begin(), notify.end()));
  if (!passed) std::printf("a self-test did not pass\n");
  return passed && capture < 1 && routing < 0.5 ? 0 : 1;
}
