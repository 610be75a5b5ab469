#include "klovi/testing/pulse_daemon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "klovi/testing/run_process.h"

namespace klovi::testing {
namespace {

// Runs a tool to its end with nothing on its input; its exit status.
int runTool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return runProcess(argv, "", env).status;
}

}  // namespace

PulseDaemon::PulseDaemon(PulseDaemonOptions options) : options_(options) {
  runtime_ = temp_.path() + "/run";
  home_ = temp_.path() + "/home";
  if (::mkdir(runtime_.c_str(), 0700) != 0 || ::mkdir(home_.c_str(), 0700) != 0) {
    ADD_FAILURE() << "cannot make the daemon's folders under " << temp_.path();
    return;
  }
  server_ = "unix:" + runtime_ + "/pulse/native";
  start();
}

void PulseDaemon::restart() {
  if (pid_ > 0) kill(SIGTERM);
  // A killed daemon may linger as a zombie nobody has reaped yet, which its
  // pid file would still name: the new one would think it runs already.
  ::unlink((runtime_ + "/pulse/pid").c_str());
  start();
}

void PulseDaemon::start() {
  // One rate for every sink: an idle null sink otherwise switches its rate
  // to the next player's, a format change no test asked for.
  //
  // The sinks' threads run with real-time priority, which the daemon guards
  // with a 200 ms limit on real-time CPU use without blocking: past it the
  // kernel kills the daemon outright. Every volume change or new stream
  // makes a null sink mix again all it has rendered ahead, up to 2 s of
  // every stream (paplay's buffer), so a burst of them on a machine busy
  // with other builds crosses that limit. The limit here still stops a
  // runaway sink thread, but not a burst of work.
  ::mkdir((home_ + "/.config").c_str(), 0700);
  ::mkdir((home_ + "/.config/pulse").c_str(), 0700);
  std::ofstream(home_ + "/.config/pulse/daemon.conf")
      << "default-sample-rate = 48000\nalternate-sample-rate = 48000\n"
      << "rlimit-rttime = 5000000\n";
  const std::string script = temp_.path() + "/daemon.pa";
  std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1\n"
                        << "load-module module-null-sink sink_name=speakers "
                           "sink_properties=device.description=Speakers\n"
                        << "load-module module-null-sink sink_name=microphone "
                           "sink_properties=device.description=Microphone\n"
                        << "set-default-sink speakers\n"
                        << "set-default-source microphone.monitor\n";
  if (options_.streamRestore) {
    std::ofstream(script, std::ios::app)
        << "load-module module-stream-restore restore_device=false\n";
  }
  std::vector<std::string> env = {pathEntry()};
  env.push_back("HOME=" + home_);
  env.push_back("XDG_RUNTIME_DIR=" + runtime_);
  // -D returns once the daemon serves: that is the readiness signal. The
  // daemon it leaves behind keeps no stream of ours open.
  ChildProcess starter(
      {"pulseaudio", "-D", "-n", "-F", script, "--exit-idle-time=-1",
       "--log-target=file:" + temp_.path() + "/daemon.log"},
      {.env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::discard()});
  const int status = starter.wait();
  if (status != 0) {
    ADD_FAILURE() << "pulseaudio -D exited " << status;
    return;
  }
  std::ifstream pidFile(runtime_ + "/pulse/pid");
  long pid = -1;
  pidFile >> pid;
  if (pid <= 0) {
    ADD_FAILURE() << "no pid file from the daemon";
    return;
  }
  pid_ = static_cast<pid_t>(pid);
}

PulseDaemon::~PulseDaemon() {
  stopPlayers();  // each killed and reaped
  // A failure that came of the daemon (killed for its real-time use, a
  // refused client) shows only in its own log, which goes with its folder.
  if (::testing::Test::HasFailure()) {
    const bool running = pid_ > 0 && ::kill(pid_, 0) == 0;
    std::ifstream log(temp_.path() + "/daemon.log");
    std::string line;
    std::vector<std::string> tail;
    while (std::getline(log, line)) {
      tail.push_back(line);
      if (tail.size() > 40) tail.erase(tail.begin());
    }
    std::ostringstream report;
    report << "the test's PulseAudio daemon " << (running ? "was running" : "had gone")
           << "; the end of its log:\n";
    for (const std::string& kept : tail) report << "  " << kept << "\n";
    std::fputs(report.str().c_str(), stderr);
  }
  if (pid_ > 0) kill(SIGTERM);
}

std::vector<std::string> PulseDaemon::env() const {
  std::vector<std::string> env = {pathEntry()};
  env.push_back("HOME=" + home_);
  env.push_back("XDG_RUNTIME_DIR=" + runtime_);
  env.push_back("PULSE_SERVER=" + server_);
  return env;
}

void PulseDaemon::kill(int signal) {
  if (pid_ <= 0) return;
  // The daemon is not our child: its pid descriptor tells when it is gone.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  ::kill(pid_, signal);
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  pid_ = -1;
}

std::string makeSpeech(const std::string& path, const std::string& text) {
  EXPECT_EQ(runTool({"espeak-ng", "-w", path, text}, {SoundServer::pathEntry()}), 0)
      << "espeak-ng " << path;
  return path;
}

std::string makeTone(const std::string& path, double seconds, int hz, int rate) {
  std::ostringstream length;
  length << seconds;
  EXPECT_EQ(runTool({"sox", "-D", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", path,
                     "synth", length.str(), "sine", std::to_string(hz), "vol", "0.5"},
                    {SoundServer::pathEntry()}),
            0)
      << "sox " << path;
  return path;
}

std::string repeatWav(const std::string& path, const std::string& source, int times) {
  EXPECT_EQ(runTool({"sox", "-D", source, path, "repeat", std::to_string(times - 1)},
                    {SoundServer::pathEntry()}),
            0)
      << "sox repeat " << path;
  return path;
}

}  // namespace klovi::testing
