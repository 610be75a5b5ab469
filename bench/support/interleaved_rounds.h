// Interleaved rounds of whole-process measurements for the benchmarks that
// compare Klovi's programs with the raw engines: every round runs every
// command once, so a change in the machine's load falls on all of them
// alike; the summary is each command's median and spread.
// Also a CPU-bound neighbour (busy loops in child processes) for measuring
// on a machine that is busy, and a child process timed from spawn to exit.
//
// Threading: one thread; the children are this process's own and are
// reaped here.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace klovi::bench {

// One timed command: returns its wall seconds, or a negative number when it
// failed (the round's figure is then left out).
struct TimedCommand {
  std::string label;
  std::function<double()> run;
};

// Median, lowest and highest of a command's rounds; `rounds` 0 when none
// succeeded.
struct RoundFigures {
  double median = 0, low = 0, high = 0;
  int rounds = 0;
  // "12.10 s (11.9-12.4)" / "270 ms (262-281)".
  std::string text(bool milliseconds = false) const;
};

RoundFigures figuresOf(std::vector<double> samples);

// How the commands follow each other within a round: in the order given
// every round, or each round beginning one command later than the last
// (the first command then runs last in the second round), so that no command
// always follows the same one: where a command leaves the machine slower
// for whatever runs next (its threads winding down, its pages written back),
// the same order would charge that to one command alone.
enum class RoundOrder { same, rotated };

// Runs `rounds` rounds of `commands`, each command once per round, and
// returns each command's figures, in the order given. With `progress` each
// timing is printed to standard error as it comes.
std::vector<RoundFigures> runInterleaved(const std::vector<TimedCommand>& commands, int rounds,
                                         bool progress = true, RoundOrder order = RoundOrder::same);

// Busy loops on `processes` child processes from construction to
// destruction: a CPU-bound neighbour. 0 starts none.
class BusyNeighbour {
 public:
  explicit BusyNeighbour(unsigned processes);
  ~BusyNeighbour();
  BusyNeighbour(const BusyNeighbour&) = delete;
  BusyNeighbour& operator=(const BusyNeighbour&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Starts `argv` with exactly `env` as its environment, standard input from
// /dev/null and standard output and error into `log` (appended; /dev/null
// when empty). Returns the child's pid, or -1.
pid_t spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& log = {});

// Waits for `pid` and returns its exit status (128 + signal when killed).
int waitChild(pid_t pid);

// Spawns the children of `commands` at once and returns the wall seconds
// until the last one has ended, or -1 when one failed to start or ended
// with a status other than 0.
double timeChildren(const std::vector<std::vector<std::string>>& commands,
                    const std::vector<std::string>& env, const std::string& log = {});

}  // namespace klovi::bench
