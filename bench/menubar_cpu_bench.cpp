// klovi-menubar's cost while it waits: the CPU time of the helper idle and
// of the helper showing a live recording (its hover text changing every
// second), against a bare QSystemTrayIcon program, all three running side
// by side in one run under one private X server and session bus, with a
// watcher so that each item is exported as a panel would see it. Whole
// processes: user and system time from /proc. The goal is under 0.2% of
// one core more than the bare item.
//
//   build/ci/bench/menubar_cpu_bench      KLOVI_BENCH_SECONDS (default 600)
#include <signal.h>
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
#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/keyring_session.h"
#include "klovi/testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

}  // namespace

int main() {
  const double seconds = klovi::bench::positiveSetting("KLOVI_BENCH_SECONDS", 600);
  klovi::testing::XvfbServer xvfb;
  klovi::testing::KeyringSession session(klovi::testing::KeyringSession::Service::none);
  if (!xvfb.started() || !session.started()) {
    std::fprintf(stderr, "menubar_cpu_bench: no X server or session bus\n");
    return 1;
  }
  ChildProcess watcher({KLOVI_MENUBAR_TEST_WATCHER, session.address()},
                       ChildOptions{.in = Stdio::discard()});
  if (watcher.readLine() != "ready\n") return 1;

  const fs::path root = session.root();
  fs::create_directories(root / "idle");
  fs::create_directories(root / "recording");
  fs::copy_file(KLOVI_MENUBAR_TEST_STANDIN, root / "klovi-recorder");
  ChildProcess recorder({(root / "klovi-recorder").string()}, ChildOptions{.in = Stdio::discard()});
  if (recorder.readLine() != "ready\n") return 1;
  const auto started =
      klovi::platform::formatDate(klovi::bench::services().clock.now(),
                                  klovi::platform::TimeZone::utc(), "yyyy-MM-dd HH:mm:ss");
  std::ofstream(root / "recording/recording-state")
      << "pid=" << recorder.pid() << "\nstarted_at=" << *started << "\n";

  const auto start = [&](const std::string& program, const std::string& state) {
    std::vector<std::string> env = session.environment();
    env.push_back(xvfb.displayEnv());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("TZ=UTC");
    env.push_back("KLOVI_STATE_DIR=" + (root / state).string());
    return ChildProcess(
        {program},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::discard()});
  };
  std::vector<std::pair<std::string, ChildProcess>> items;
  items.emplace_back("klovi-menubar idle", start(KLOVI_MENUBAR_BINARY, "idle"));
  items.emplace_back("klovi-menubar recording", start(KLOVI_MENUBAR_BINARY, "recording"));
  items.emplace_back("bare QSystemTrayIcon", start(KLOVI_EMPTY_TRAY_BINARY, "idle"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!watcher.readLine().starts_with("registered ")) return 1;
  }
  // Start-up is not what is measured: every item has registered, and a few
  // polls have passed.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<klovi::bench::MeasuredProcess> measured;
  for (auto& [name, process] : items) measured.push_back({name, process.pid()});
  const std::vector<double> percent = klovi::bench::cpuShares(measured, seconds, 26);
  std::printf("idle over the bare item: %+.3f%% of one core (goal: under +0.2%%)\n",
              percent[0] - percent[2]);
  std::printf("recording over the bare item: %+.3f%% of one core (goal: under +0.2%%)\n",
              percent[1] - percent[2]);
  for (auto& [name, process] : items) process.kill(SIGTERM);
  for (auto& [name, process] : items) process.wait();
  return 0;
}
