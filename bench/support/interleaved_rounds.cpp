/*
 * Times commands over repeated rounds and reduces each one's samples to a median and range.
 * runInterleaved collects one sample list per command and hands each to figuresOf, whose result
 * RoundFigures::text formats. timeChildren produces such a sample from spawnChild and waitChild,
 * and its -1 for failure is the kind of negative value figuresOf drops. BusyNeighbour forks its
 * own children and reaps them through the same waitChild.
 */
#include "interleaved_rounds.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace klovi::bench {

std::string RoundFigures::text(bool milliseconds) const {
  if (rounds == 0) return "failed";
  if (milliseconds) {
    return fmt::format("{:.0f} ms ({:.0f}-{:.0f})", median * 1000, low * 1000, high * 1000);
  }
  return fmt::format("{:.2f} s ({:.2f}-{:.2f})", median, low, high);
}

RoundFigures figuresOf(std::vector<double> samples) {
  // Failures go before the sort, or a -1 would become the lowest time and shift the median.
  std::erase_if(samples, [](double s) { return s < 0; });
  RoundFigures f;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // An even count averages the middle pair: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  f.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  f.low = samples.front();
  f.high = samples.back();
  f.rounds = static_cast<int>(n);
  return f;
}

std::vector<RoundFigures> runInterleaved(const std::vector<TimedCommand>& commands, int rounds,
                                         bool progress, RoundOrder order) {
  std::vector<std::vector<double>> samples(commands.size());
  for (int round = 0; round < rounds; ++round) {
    // With three commands, rotated rounds run 0 1 2, then 1 2 0, then 2 0 1.
    const std::size_t first =
        order == RoundOrder::rotated ? static_cast<std::size_t>(round) % commands.size() : 0;
    for (std::size_t step = 0; step < commands.size(); ++step) {
      const std::size_t i = (first + step) % commands.size();
      const double seconds = commands[i].run();
      // Filed under i, not step, so results keep the caller's order under rotation.
      samples[i].push_back(seconds);
      if (progress) {
        std::fprintf(stderr, "  round %d, %s: %s\n", round + 1, commands[i].label.c_str(),
                     seconds < 0 ? "failed" : fmt::format("{:.3f} s", seconds).c_str());
      }
    }
  }
  std::vector<RoundFigures> out;
  for (auto& s : samples) out.push_back(figuresOf(std::move(s)));
  return out;
}

BusyNeighbour::BusyNeighbour(unsigned processes) {
  for (unsigned i = 0; i < processes; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // volatile keeps the endless loop doing real work; the child leaves it only when killed.
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    // A failed fork's -1 must stay out: kill(-1, SIGKILL) would signal every process this one may
    // signal.
    if (pid > 0) pids_.push_back(pid);
  }
}

BusyNeighbour::~BusyNeighbour() {
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  for (pid_t pid : pids_) waitChild(pid);
}

pid_t spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& log) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* out = log.empty() ? "/dev/null" : log.c_str();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // File actions run in order, so standard error copies the descriptor just opened, not the
  // parent's output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // No PATH search is done, so argv[0] must be a path.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

double timeChildren(const std::vector<std::vector<std::string>>& commands,
                    const std::vector<std::string>& env, const std::string& log) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  bool ok = true;
  for (const auto& argv : commands) {
    const pid_t pid = spawnChild(argv, env, log);
    if (pid < 0) ok = false;
    if (pid > 0) pids.push_back(pid);
  }
  // waitChild stands left of && so that every started child is reaped even after a failure.
  for (pid_t pid : pids) ok = waitChild(pid) == 0 && ok;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? seconds : -1;
}

}  // namespace klovi::bench
