#include "klovi/testing/pipewire_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "klovi/testing/run_process.h"

namespace klovi::testing {
namespace {

bool onPath(const std::string& program) {
  // The shell looks the program up on this process's PATH, where starting
  // it by name finds it too.
  ChildProcess lookup({"/bin/sh", "-c", "command -v " + program},
                      ChildOptions{.in = Stdio::discard(), .out = Stdio::discard()});
  return lookup.wait() == 0;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A descriptor that turns readable once the process `pid` (our child, not
// yet reaped) has ended; -1 when none can be had.
int endOf(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Blocks until `ready()` holds, looked at again on each inotify event of
// `mask` in `dir`; false once `owner` (our child, not yet reaped) has ended
// without it, or when `boundMs` pass without an event (-1: no bound).
template <typename Ready>
bool awaitInFolder(const std::string& dir, uint32_t mask, pid_t owner, int boundMs, Ready ready) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const int ended = endOf(owner);
  bool found = false;
  if (watch >= 0 && ended >= 0 && ::inotify_add_watch(watch, dir.c_str(), mask) >= 0) {
    // Looked at after the watch is set: a change in between still wakes
    // the poll.
    while (!(found = ready())) {
      pollfd fds[2] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
      const int woken = ::poll(fds, 2, boundMs);
      if (woken < 0 && errno == EINTR) continue;
      if (woken <= 0) break;
      if ((fds[1].revents & POLLIN) != 0) {
        found = ready();
        break;
      }
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  if (watch >= 0) ::close(watch);
  if (ended >= 0) ::close(ended);
  return found;
}

// Blocks until `dir`/`name` exists; false once `owner` (the process that
// makes it) has ended without it.
bool awaitEntry(const std::string& dir, const std::string& name, pid_t owner) {
  return awaitInFolder(dir, IN_CREATE | IN_MOVED_TO, owner, -1,
                       [&] { return exists(dir + "/" + name); });
}

// Whether the socket at `path` accepts a connection. A server binds its
// socket before it listens on it: in between a connection is refused,
// which is waited out while `owner` runs.
bool accepts(const std::string& path, pid_t owner) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int ended = endOf(owner);
  bool accepted = false;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (rc == 0) {
      accepted = true;
      break;
    }
    if (error != ECONNREFUSED || ended < 0) break;
    // Listening is the server's very next step: give it the processor, and
    // stop if it has ended instead.
    pollfd p{ended, POLLIN, 0};
    if (::poll(&p, 1, 1) > 0) break;
  }
  if (ended >= 0) ::close(ended);
  return accepted;
}

// The value of the line "<label>: <value>" in `pactl info`'s output.
std::string infoValue(const std::string& info, const std::string& label) {
  std::istringstream lines(info);
  std::string line;
  const std::string prefix = label + ": ";
  while (std::getline(lines, line)) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return "";
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The level in percent that the session manager's state file `path` holds
// for the next stream of `application`: its loudest channel, which it keeps
// linear ("0.729;0.729;") where the PulseAudio protocol shows the cube root.
std::optional<double> rememberedPercent(const std::string& path, const std::string& application) {
  std::ifstream in(path);
  const std::string key = "Output/Audio:application.name:" + application + ":channelVolumes=";
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::istringstream volumes(line.substr(key.size()));
    std::string volume;
    std::optional<double> loudest;
    while (std::getline(volumes, volume, ';')) {
      char* end = nullptr;
      const double linear = std::strtod(volume.c_str(), &end);
      if (end == volume.c_str()) return std::nullopt;
      loudest = std::max(loudest.value_or(0), std::cbrt(linear) * 100);
    }
    return loudest;
  }
  return std::nullopt;
}

}  // namespace

bool PipeWireServer::installed() {
  for (const char* program :
       {"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon", "pactl"}) {
    if (!onPath(program)) return false;
  }
  return true;
}

PipeWireServer::PipeWireServer() {
  runtime_ = temp_.path() + "/run";
  home_ = temp_.path() + "/home";
  stateDir_ = home_ + "/.local/state/wireplumber";
  server_ = "unix:" + runtime_ + "/pulse/native";
  if (::mkdir(runtime_.c_str(), 0700) != 0 || ::mkdir(home_.c_str(), 0700) != 0) {
    ADD_FAILURE() << "cannot make the server's folders under " << temp_.path();
    return;
  }
  // Made before the session manager starts, so that its first write can be
  // watched for.
  for (const std::string& folder : {home_ + "/.local", home_ + "/.local/state", stateDir_}) {
    ::mkdir(folder.c_str(), 0700);
  }
  started_ = start();
  if (!started_) ADD_FAILURE() << "the test's PipeWire server did not start";
}

std::vector<std::string> PipeWireServer::daemonEnv() const {
  return {pathEntry(), "HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_,
          "PIPEWIRE_RUNTIME_DIR=" + runtime_, "PULSE_RUNTIME_PATH=" + runtime_ + "/pulse",
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
          // Real-time priority would be asked of the system's RTKit.
          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + runtime_ + "/no-system-bus"};
}

std::vector<std::string> PipeWireServer::env() const {
  return {pathEntry(), "HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_, "PULSE_SERVER=" + server_};
}

ChildProcess& PipeWireServer::launch(std::optional<ChildProcess>& slot,
                                     std::vector<std::string> argv, const std::string& log,
                                     Stdio out) {
  slot.emplace(std::move(argv), ChildOptions{.env = daemonEnv(),
                                             .in = Stdio::discard(),
                                             .out = std::move(out),
                                             .err = Stdio::file(temp_.path() + "/" + log)});
  return *slot;
}

bool PipeWireServer::start() {
  // The session manager's own settings: no devices of the machine's.
  const std::string config = home_ + "/.config/wireplumber";
  for (const std::string& folder :
       {home_ + "/.config", config, config + "/main.lua.d", config + "/bluetooth.lua.d"}) {
    ::mkdir(folder.c_str(), 0700);
  }
  writeFile(config + "/main.lua.d/51-no-devices.lua",
            "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
            "libcamera_monitor.enabled = false\n");
  writeFile(config + "/bluetooth.lua.d/51-no-devices.lua", "bluez_monitor.enabled = false\n");

  ChildProcess& bus = launch(bus_,
                             {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + runtime_ + "/bus", "--print-address=1"},
                             "bus.log", Stdio::pipe());
  std::string address = bus.readLine();
  if (address.empty() || address.back() != '\n') return false;
  address.pop_back();
  busAddress_ = address;

  ChildProcess& graph = launch(graph_, {"pipewire"}, "pipewire.log", Stdio::discard());
  if (!awaitEntry(runtime_, "pipewire-0", graph.pid()) ||
      !accepts(runtime_ + "/pipewire-0", graph.pid())) {
    return false;
  }
  (void)launch(sessionManager_, {"wireplumber"}, "wireplumber.log", Stdio::discard());
  ChildProcess& pulse = launch(pulse_, {"pipewire-pulse"}, "pipewire-pulse.log", Stdio::discard());
  const std::string pulseDir = runtime_ + "/pulse";
  if (!awaitEntry(runtime_, "pulse", pulse.pid()) || !awaitEntry(pulseDir, "native", pulse.pid()) ||
      !accepts(pulseDir + "/native", pulse.pid()) || pactl({"info"}) != 0) {
    return false;
  }
  for (const char* sink : {"speakers", "microphone"}) {
    const std::string description = sink == std::string("speakers") ? "Speakers" : "Microphone";
    if (pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink,
               "sink_properties=device.description=" + description}) != 0) {
      return false;
    }
  }
  return awaitDefaults();
}

bool PipeWireServer::awaitDefaults() {
  // The defaults live in the session manager's metadata: once the server
  // reports ours, the session manager runs (and links streams).
  ChildProcess events({"pactl", "subscribe"},
                      ChildOptions{.env = env(), .in = Stdio::discard(), .err = Stdio::discard()});
  for (;;) {
    std::string info;
    if (pactl({"info"}, &info) != 0) return false;
    const bool sink = infoValue(info, "Default Sink") == "speakers";
    const bool source = infoValue(info, "Default Source") == "microphone.monitor";
    if (sink && source) return true;
    // Refused while the session manager has not made its metadata yet; its
    // start changes the server's defaults, which wakes the wait below.
    if (!sink) (void)pactl({"set-default-sink", "speakers"});
    if (!source) (void)pactl({"set-default-source", "microphone.monitor"});
    if (pactl({"info"}, &info) != 0) return false;
    if (infoValue(info, "Default Sink") == "speakers" &&
        infoValue(info, "Default Source") == "microphone.monitor") {
      return true;
    }
    if (events.readLine().empty()) return false;  // the server has gone
  }
}

bool PipeWireServer::awaitRememberedLevel(const std::string& application, double percent) const {
  const std::string file = stateDir_ + "/restore-stream";
  // It saves through a new file renamed over the old one.
  return sessionManager_ &&
         awaitInFolder(stateDir_, IN_CLOSE_WRITE | IN_MOVED_TO, sessionManager_->pid(), 30'000,
                       [&] {
                         const auto remembered = rememberedPercent(file, application);
                         return remembered && std::abs(*remembered - percent) < 0.5;
                       });
}

void PipeWireServer::stop(std::optional<ChildProcess>& process) {
  if (!process) return;
  process->kill(SIGTERM);
  (void)process->wait();
  process.reset();
}

PipeWireServer::~PipeWireServer() {
  stopPlayers();
  // A failure that came of the server shows only in its logs, which go with
  // its folder.
  if (::testing::Test::HasFailure()) {
    std::ostringstream report;
    for (const char* log : {"pipewire.log", "wireplumber.log", "pipewire-pulse.log"}) {
      std::ifstream in(temp_.path() + "/" + log);
      std::string line;
      std::vector<std::string> tail;
      while (std::getline(in, line)) {
        tail.push_back(line);
        if (tail.size() > 20) tail.erase(tail.begin());
      }
      report << "the end of the test's " << log << ":\n";
      for (const std::string& kept : tail) report << "  " << kept << "\n";
    }
    std::fputs(report.str().c_str(), stderr);
  }
  // Clients first, the graph and the bus last.
  stop(pulse_);
  stop(sessionManager_);
  stop(graph_);
  stop(bus_);
}

}  // namespace klovi::testing
