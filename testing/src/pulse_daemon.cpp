#include "klovi/testing/pulse_daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace klovi::testing {
namespace {

// Spawns `argv` with `env`; standard input from /dev/null, standard output
// into `outFd` (or /dev/null), standard error dropped. -1 when it failed.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  std::vector<char*> envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << rc;
    return -1;
  }
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> toolEnv() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
}

}  // namespace

int runTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            std::string* out) {
  int fds[2] = {-1, -1};
  if (out != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return -1;
  }
  const pid_t pid = spawn(argv, env, fds[1]);
  if (fds[1] >= 0) ::close(fds[1]);
  if (out != nullptr) {
    out->clear();
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
  }
  return pid > 0 ? reap(pid) : -1;
}

PulseDaemon::PulseDaemon() {
  runtime_ = temp_.path() + "/run";
  home_ = temp_.path() + "/home";
  if (::mkdir(runtime_.c_str(), 0700) != 0 || ::mkdir(home_.c_str(), 0700) != 0) {
    ADD_FAILURE() << "cannot make the daemon's folders under " << temp_.path();
    return;
  }
  server_ = "unix:" + runtime_ + "/pulse/native";
  // One rate for every sink: an idle null sink otherwise switches its rate
  // to the next player's, a format change no test asked for.
  ::mkdir((home_ + "/.config").c_str(), 0700);
  ::mkdir((home_ + "/.config/pulse").c_str(), 0700);
  std::ofstream(home_ + "/.config/pulse/daemon.conf")
      << "default-sample-rate = 48000\nalternate-sample-rate = 48000\n";
  const std::string script = temp_.path() + "/daemon.pa";
  std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1\n"
                        << "load-module module-null-sink sink_name=speakers "
                           "sink_properties=device.description=Speakers\n"
                        << "load-module module-null-sink sink_name=microphone "
                           "sink_properties=device.description=Microphone\n"
                        << "set-default-sink speakers\n"
                        << "set-default-source microphone.monitor\n";
  std::vector<std::string> env = toolEnv();
  env.push_back("HOME=" + home_);
  env.push_back("XDG_RUNTIME_DIR=" + runtime_);
  // -D returns once the daemon serves: that is the readiness signal.
  const int status = runTool({"pulseaudio", "-D", "-n", "-F", script, "--exit-idle-time=-1",
                              "--log-target=file:" + temp_.path() + "/daemon.log"},
                             env);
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
  for (pid_t player : players_) {
    ::kill(player, SIGKILL);
    reap(player);
  }
  if (pid_ > 0) kill(SIGTERM);
}

std::vector<std::string> PulseDaemon::env() const {
  std::vector<std::string> env = toolEnv();
  env.push_back("HOME=" + home_);
  env.push_back("XDG_RUNTIME_DIR=" + runtime_);
  env.push_back("PULSE_SERVER=" + server_);
  return env;
}

int PulseDaemon::pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(argv, env(), out);
}

pid_t PulseDaemon::play(const std::string& sink, const std::string& wavFile) {
  const pid_t pid = spawn({"paplay", "--device=" + sink, wavFile}, env(), -1);
  if (pid > 0) players_.push_back(pid);
  return pid;
}

int PulseDaemon::waitPlayer(pid_t pid) {
  std::erase(players_, pid);
  return reap(pid);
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
  EXPECT_EQ(runTool({"espeak-ng", "-w", path, text}, toolEnv()), 0) << "espeak-ng " << path;
  return path;
}

std::string makeTone(const std::string& path, double seconds, int hz, int rate) {
  std::ostringstream length;
  length << seconds;
  EXPECT_EQ(runTool({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", path, "synth",
                     length.str(), "sine", std::to_string(hz), "vol", "0.5"},
                    toolEnv()),
            0)
      << "sox " << path;
  return path;
}

std::string repeatWav(const std::string& path, const std::string& source, int times) {
  EXPECT_EQ(runTool({"sox", source, path, "repeat", std::to_string(times - 1)}, toolEnv()), 0)
      << "sox repeat " << path;
  return path;
}

}  // namespace klovi::testing
