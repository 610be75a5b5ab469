// klovi-app from its start to its window's first exposure, against an empty
// Qt Widgets window program measured in the same rounds (offscreen platform,
// a temporary home, no session bus). Prints both medians and their ratio;
// the goal is a ratio under 3.
//
//   build/ci/bench/app_start_bench [rounds]   (default 15)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interleaved_rounds.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Seconds from the spawn until `marker` shows in the child's output, after
// which the child is ended; negative when it never shows.
double untilMarker(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& log, const std::string& marker) {
  fs::remove(log);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = klovi::bench::spawnChild(argv, env, log);
  if (pid < 0) return -1;
  double seconds = -1;
  const auto deadline = start + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (slurp(log).find(marker) != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  klovi::bench::waitChild(pid);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const fs::path tmp =
      fs::temp_directory_path() / ("klovi-app-start-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "home");
  fs::create_directories(tmp / "run");
  fs::permissions(tmp / "run", fs::perms::owner_all);
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + (tmp / "home").string(),
                                        "KLOVI_STATE_DIR=" + (tmp / "state").string(),
                                        "QT_QPA_PLATFORM=offscreen",
                                        "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  const std::string log = (tmp / "out.log").string();
  const auto figures = klovi::bench::runInterleaved(
      {{"klovi-app",
        [&] { return untilMarker({KLOVI_APP_BINARY}, env, log, "[app] window exposed"); }},
       {"empty window",
        [&] { return untilMarker({KLOVI_EMPTY_WINDOW_BINARY}, env, log, "exposed"); }}},
      rounds);
  fs::remove_all(tmp);
  std::printf("klovi-app to first exposure: %s\n", figures[0].text(true).c_str());
  std::printf("empty window to first exposure: %s\n", figures[1].text(true).c_str());
  if (figures[0].rounds == 0 || figures[1].rounds == 0) return 1;
  std::printf("ratio: %.2f (goal: under 3)\n", figures[0].median / figures[1].median);
  return 0;
}
