// A template hotkey's press to its record-start script's first line, against
// a bare posix_spawn of the same script, in interleaved rounds of one run:
// the real klovi-menubar under a private X server and session bus, the key
// pressed through XTest as a user would, the script's start seen when it
// writes into a FIFO this program reads. Whole processes; the goal is a
// median within 1.5 times the bare spawn's.
//
//   build/ci/bench/menubar_hotkey_bench [rounds]   (default 15)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "interleaved_rounds.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/keyring_session.h"
#include "klovi/testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Seconds from `begin` until a writer puts a line into `fifo` (opened
// before the start is caused, so the open itself is not timed), or -1
// after 10 s.
double untilLine(int fifo, Steady::time_point begin) {
  char chunk[64];
  for (;;) {
    pollfd readable{fifo, POLLIN, 0};
    if (::poll(&readable, 1, 10'000) <= 0) return -1;
    const ssize_t got = ::read(fifo, chunk, sizeof chunk);
    if (got > 0) return std::chrono::duration<double>(Steady::now() - begin).count();
    if (got < 0 && errno != EAGAIN) return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  klovi::testing::XvfbServer xvfb;
  klovi::testing::KeyringSession session(klovi::testing::KeyringSession::Service::none);
  if (!xvfb.started() || !session.started()) {
    std::fprintf(stderr, "menubar_hotkey_bench: no X server or session bus\n");
    return 1;
  }
  const fs::path root = session.root();
  const fs::path fifo = root / "started";
  ::mkfifo(fifo.c_str(), 0600);
  const fs::path script = fs::path(session.home()) / ".local/bin/klovi-record-start";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\necho started > '" << fifo.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(fs::path(session.home()) / ".config/klovi");
  // Ctrl+Alt+K starts the one-on-one template.
  std::ofstream(fs::path(session.home()) / ".config/klovi/template-shortcuts.json")
      << R"({"v":1,"shortcuts":[{"id":"builtin.one-on-one","name":"1:1",)"
      << R"("hotkey":{"key_code":40,"modifiers":6144}}]})";

  std::vector<std::string> env = session.environment();
  env.push_back(xvfb.displayEnv());
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("KLOVI_STATE_DIR=" + (root / "state").string());
  klovi::testing::ChildProcess helper(
      {KLOVI_MENUBAR_BINARY}, klovi::testing::ChildOptions{.env = env,
                                                           .in = klovi::testing::Stdio::discard(),
                                                           .out = klovi::testing::Stdio::discard(),
                                                           .err = klovi::testing::Stdio::pipe()});
  // Its first refresh, which reads the roster and grabs the key, is over
  // once it writes its line about the item.
  if (helper.readErrLine().find("status item after first refresh") == std::string::npos) return 1;

  Display* display = XOpenDisplay(xvfb.display().c_str());
  if (display == nullptr) return 1;
  const auto code = [&](KeySym sym) { return XKeysymToKeycode(display, sym); };
  // The reader end stays open across rounds: each writer's open completes
  // at once.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int keeper = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  const auto figures = klovi::bench::runInterleaved(
      {{"hotkey to script start",
        [&] {
          const auto begin = Steady::now();
          for (KeySym sym : {XK_Control_L, XK_Alt_L, XK_k})
            XTestFakeKeyEvent(display, code(sym), True, 0);
          for (KeySym sym : {XK_k, XK_Alt_L, XK_Control_L})
            XTestFakeKeyEvent(display, code(sym), False, 0);
          XFlush(display);
          const double seconds = untilLine(reader, begin);
          // The helper takes the next press only once this run completed.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return seconds;
        }},
       {"posix_spawn to script start",
        [&] {
          const auto begin = Steady::now();
          const pid_t pid = klovi::bench::spawnChild({script.string()}, env);
          const double seconds = pid < 0 ? -1 : untilLine(reader, begin);
          klovi::bench::waitChild(pid);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return seconds;
        }}},
      rounds);
  ::close(keeper);
  ::close(reader);
  XCloseDisplay(display);
  helper.kill(SIGTERM);
  helper.wait();
  std::printf("hotkey to script start: %s\n", figures[0].text(true).c_str());
  std::printf("posix_spawn to script start: %s\n", figures[1].text(true).c_str());
  if (figures[0].rounds == 0 || figures[1].rounds == 0) return 1;
  std::printf("ratio: %.2f (goal: within 1.5)\n", figures[0].median / figures[1].median);
  return 0;
}
