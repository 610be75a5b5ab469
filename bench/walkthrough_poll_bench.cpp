// The walkthrough's models step while it waits: the CPU time of klovi-app
// shown on the models step (its readiness check every 2 seconds, and the
// warm-up strip) against klovi-app shown on the launch-at-login step (no
// poll), both running side by side in one run under one private X server,
// each with a home, state folder and install of its own (an install
// without an engine, so that the warm-up each may start ends at once).
// Whole processes: user and system time from /proc. The goal is under 1% of
// one core more than the window idle on the other step.
//
//   build/ci/bench/walkthrough_poll_bench      KLOVI_BENCH_SECONDS (default 60)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

// One user's world, the walkthrough stored at `step`.
std::vector<std::string> world(const fs::path& dir, int step) {
  for (const char* folder : {"home/.config/klovi", "state", "run", "root/bin"})
    fs::create_directories(dir / folder);
  ::chmod((dir / "run").c_str(), 0700);
  std::ofstream(dir / "root/bin/record-start") << "#!/bin/sh\nexit 0\n";
  ::chmod((dir / "root/bin/record-start").c_str(), 0755);
  std::ofstream(dir / "home/.config/klovi/user-defaults.json")
      << "{\"wizard.currentIndex\":" << step << "}";
  return {"PATH=/usr/bin:/bin",
          "HOME=" + (dir / "home").string(),
          "KLOVI_STATE_DIR=" + (dir / "state").string(),
          "XDG_RUNTIME_DIR=" + (dir / "run").string(),
          "KLOVI_DEV_REPO=" + (dir / "root").string(),
          "QT_QPA_PLATFORM=xcb",
          "TZ=UTC"};
}

}  // namespace

int main() {
  const double seconds = klovi::bench::positiveSetting("KLOVI_BENCH_SECONDS", 60);
  klovi::testing::XvfbServer xvfb;
  if (!xvfb.started()) {
    std::fprintf(stderr, "walkthrough_poll_bench: no X server\n");
    return 1;
  }
  klovi::testing::TempDir tmp;
  const auto start = [&](const char* name, int step) {
    std::vector<std::string> env = world(fs::path(tmp.path()) / name, step);
    env.push_back(xvfb.displayEnv());
    return ChildProcess(
        {KLOVI_APP_BINARY},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::discard()});
  };
  std::vector<std::pair<std::string, ChildProcess>> apps;
  apps.emplace_back("models step (polling)", start("models", 3));
  apps.emplace_back("launch-at-login step", start("startup", 4));
  // Start-up and the failed warm-ups are not what is measured.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::vector<klovi::bench::MeasuredProcess> measured;
  for (auto& [name, process] : apps) measured.push_back({name, process.pid()});
  const std::vector<double> percent = klovi::bench::cpuShares(measured, seconds, 24);
  std::printf("models step over the other step: %+.3f%% of one core (goal: under +1%%)\n",
              percent[0] - percent[1]);
  for (auto& [name, process] : apps) process.kill(SIGTERM);
  for (auto& [name, process] : apps) process.wait();
  return 0;
}
