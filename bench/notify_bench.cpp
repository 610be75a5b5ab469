// Time from starting `klovi-recorder --notify` to the notification server
// receiving its Notify, 50 posts, beside `gdbus call` making the same call
// in the same run (goal: within 1.5x). Each run starts its own dbus-daemon
// and notification server with a temporary home folder.
//   build/ci/bench/notify_bench
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPosts = 50;

int notifyLines(const std::string& log) {
  int n = 0;
  std::istringstream in(klovi::testing::readFile(log));
  for (std::string line; std::getline(in, line);) n += line.rfind("Notify ", 0) == 0 ? 1 : 0;
  return n;
}

double waitForNotify(const std::string& log, int count, Clock::time_point start) {
  while (notifyLines(log) < count) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  klovi::testing::TempDir tmp;
  ::mkdir((tmp / "home").c_str(), 0755);
  klovi::testing::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address"},
                                   {.in = klovi::testing::Stdio::discard()});
  std::string address = bus.readLine();
  address.pop_back();
  const std::string log = tmp / "server.log";
  klovi::testing::ChildProcess server({KLOVI_NOTIFY_SERVER, address, log},
                                      {.in = klovi::testing::Stdio::discard()});
  server.readLine();
  const std::vector<std::string> env = {"HOME=" + tmp / "home", "PATH=/usr/bin:/bin",
                                        "DBUS_SESSION_BUS_ADDRESS=" + address};
  double recorderMs = 0;
  std::vector<klovi::testing::ChildProcess> posters;
  for (int i = 1; i <= kPosts; ++i) {
    const auto start = Clock::now();
    posters.emplace_back(
        std::vector<std::string>{KLOVI_RECORDER_BINARY, "--notify", "Title", "Body"},
        klovi::testing::ChildOptions{.env = env,
                                     .in = klovi::testing::Stdio::discard(),
                                     .out = klovi::testing::Stdio::discard(),
                                     .err = klovi::testing::Stdio::discard()});
    recorderMs += waitForNotify(log, i, start);
  }
  // The recorders linger after posting; they are gone before gdbus runs.
  for (auto& poster : posters) poster.wait();
  posters.clear();
  // Timed as the recorder is: from the start to the Notify received, not to
  // gdbus's exit (reaped after the timing).
  double gdbusMs = 0;
  for (int i = 1; i <= kPosts; ++i) {
    const auto start = Clock::now();
    klovi::testing::ChildProcess gdbus(
        {"gdbus", "call", "--address", address, "--dest", "org.freedesktop.Notifications",
         "--object-path", "/org/freedesktop/Notifications", "--method",
         "org.freedesktop.Notifications.Notify", "Klovi", "0", "", "Title", "Body", "[]",
         "{'desktop-entry': <'klovi-recorder'>}", "--", "-1"},
        klovi::testing::ChildOptions{.env = env,
                                     .in = klovi::testing::Stdio::discard(),
                                     .out = klovi::testing::Stdio::discard(),
                                     .err = klovi::testing::Stdio::discard()});
    gdbusMs += waitForNotify(log, kPosts + i, start);
    gdbus.wait();
  }
  std::printf("klovi-recorder --notify: %.2f ms per post (start to Notify received, %d posts)\n",
              recorderMs / kPosts, kPosts);
  std::printf("gdbus call Notify:       %.2f ms per post\n", gdbusMs / kPosts);
  std::printf("ratio recorder/gdbus:    %.2f (goal <= 1.5)\n", recorderMs / gdbusMs);
  return 0;
}
