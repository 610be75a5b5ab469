// klovi-app from its start to its window's first exposure, against an empty
// Qt Widgets window program measured in the same rounds, on the offscreen
// platform and on an X server of the bench's own (Xvfb), with a temporary
// home and no session bus. Prints each pair's medians and their ratio, and
// the machine's load before and after; the goals are a ratio under 3
// offscreen and under 1.5 on X. Beside them, in the same rounds, the
// walkthrough's first screen made of plain Qt widgets
// (plain_first_screen.cpp): its own ratio to the empty window, and
// klovi-app's to it (goal: at most 1.1), tell what the screen costs any
// program from what klovi-app adds. Also in the same rounds, on X: the
// window's first answer to input, from a key pressed (XTest) as soon as
// the window is exposed to klovi-app taking it ("[app] first key press
// taken"), against a frame at 60 Hz; beside it the same for a key pressed
// once the start-up's work is done ("[app] ready"), what the machine's
// own delivery of a key costs.
//
//   build/ci/bench/app_start_bench [rounds] [klovi-app]
//
// Rounds default to 15; a klovi-app other than the build's own (another
// build of it, say) can be measured against the same yardsticks, without
// the key presses.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/testing/xvfb_server.h"
// Last: Xlib's macros spoil the headers above.
#include "klovi/testing/x_keyboard.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `marker` shows in the log; false after `deadline`.
bool awaitMarker(const std::string& log, const std::string& marker,
                 std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    if (slurp(log).find(marker) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Seconds from the spawn until `marker` shows in the child's output, after
// which the child is ended; negative when it never shows. With `then`, the
// seconds `then` answers instead (run once the marker shows; negative: it
// failed).
double untilMarker(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& log, const std::string& marker,
                   const std::function<double()>& then = nullptr) {
  fs::remove(log);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = klovi::bench::spawnChild(argv, env, log);
  if (pid < 0) return -1;
  double seconds = -1;
  if (awaitMarker(log, marker, start + std::chrono::seconds(30))) {
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (then) seconds = then();
  }
  ::kill(pid, SIGKILL);
  klovi::bench::waitChild(pid);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string app = argc > 2 ? argv[2] : KLOVI_APP_BINARY;
  const fs::path tmp =
      fs::temp_directory_path() / ("klovi-app-start-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "home");
  fs::create_directories(tmp / "run");
  fs::permissions(tmp / "run", fs::perms::owner_all);
  klovi::testing::XvfbServer xvfb;
  if (!xvfb.started()) {
    std::fprintf(stderr, "app_start_bench: no X server\n");
    return 1;
  }
  const std::vector<std::string> common = {"PATH=/usr/bin:/bin", "HOME=" + (tmp / "home").string(),
                                           "KLOVI_STATE_DIR=" + (tmp / "state").string(),
                                           "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  std::vector<std::string> offscreen = common;
  offscreen.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<std::string> onX = common;
  onX.push_back("QT_QPA_PLATFORM=xcb");
  onX.push_back(xvfb.displayEnv());
  const std::string log = (tmp / "out.log").string();
  const auto appStart = [&](const std::vector<std::string>& env) {
    return untilMarker({app}, env, log, "[app] window exposed");
  };
  const auto emptyStart = [&](const std::vector<std::string>& env) {
    return untilMarker({KLOVI_EMPTY_WINDOW_BINARY}, env, log, "exposed");
  };
  const auto screenStart = [&](const std::vector<std::string>& env) {
    return untilMarker({KLOVI_PLAIN_SCREEN_BINARY}, env, log, "exposed");
  };
  // A key pressed as soon as the window is exposed, with the pointer over
  // it (the server has no window manager: the window under the pointer,
  // or the one the application focused, takes the keyboard).
  klovi::testing::XClient keyboard(xvfb.display());
  if (!keyboard.connected()) {
    std::fprintf(stderr, "app_start_bench: no keyboard on the X server\n");
    return 1;
  }
  // Seconds from the key press to klovi-app taking it, the key pressed as
  // soon as `marker` shows.
  const auto keyAnswer = [&](const char* marker) {
    return untilMarker({app}, onX, log, marker, [&] {
      const auto pressed = std::chrono::steady_clock::now();
      keyboard.pointAt(40, 80);
      keyboard.key(XK_Shift_L, true);
      keyboard.key(XK_Shift_L, false);
      if (!awaitMarker(log, "[app] first key press taken", pressed + std::chrono::seconds(10))) {
        return -1.0;
      }
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    });
  };
  std::printf("load average before: %s\n", klovi::bench::loadAverages().c_str());
  std::vector<klovi::bench::TimedCommand> commands = {
      {"klovi-app offscreen", [&] { return appStart(offscreen); }},
      {"empty window offscreen", [&] { return emptyStart(offscreen); }},
      {"plain first screen offscreen", [&] { return screenStart(offscreen); }},
      {"klovi-app on X", [&] { return appStart(onX); }},
      {"empty window on X", [&] { return emptyStart(onX); }},
      {"plain first screen on X", [&] { return screenStart(onX); }}};
  // Another build may not say when it takes a key.
  const bool ownBuild = argc <= 2;
  if (ownBuild) {
    commands.push_back({"klovi-app's key press at exposure on X",
                        [&] { return keyAnswer("[app] window exposed"); }});
    commands.push_back(
        {"klovi-app's key press once ready on X", [&] { return keyAnswer("[app] ready"); }});
  }
  const auto figures =
      klovi::bench::runInterleaved(commands, rounds, true, klovi::bench::RoundOrder::rotated);
  std::printf("load average after: %s\n", klovi::bench::loadAverages().c_str());
  fs::remove_all(tmp);
  bool complete = true;
  const auto pair = [&](const char* platform, std::size_t at, double goal) {
    const auto& appFigures = figures[at];
    const auto& emptyFigures = figures[at + 1];
    const auto& screenFigures = figures[at + 2];
    std::printf("%s: klovi-app to first exposure: %s\n", platform, appFigures.text(true).c_str());
    std::printf("%s: empty window to first exposure: %s\n", platform,
                emptyFigures.text(true).c_str());
    std::printf("%s: plain first screen to first exposure: %s\n", platform,
                screenFigures.text(true).c_str());
    if (appFigures.rounds == 0 || emptyFigures.rounds == 0 || screenFigures.rounds == 0) {
      complete = false;
      return;
    }
    std::printf("%s: ratio %.2f (goal: under %.1f)\n", platform,
                appFigures.median / emptyFigures.median, goal);
    std::printf(
        "%s: plain first screen against the empty window %.2f, klovi-app against it %.2f (goal: at "
        "most 1.1)\n",
        platform, screenFigures.median / emptyFigures.median,
        appFigures.median / screenFigures.median);
  };
  pair("offscreen", 0, 3);
  pair("Xvfb", 3, 1.5);
  if (!ownBuild) return complete ? 0 : 1;
  const auto& key = figures[6];
  const auto& settled = figures[7];
  std::printf(
      "Xvfb: a key pressed at the first exposure taken in: %s (goal: within a frame, %.1f ms)\n",
      key.text(true).c_str(), 1000.0 / 60);
  std::printf("Xvfb: a key pressed once the start-up is done taken in: %s\n",
              settled.text(true).c_str());
  if (key.rounds == 0 || settled.rounds == 0) complete = false;
  return complete ? 0 : 1;
}
