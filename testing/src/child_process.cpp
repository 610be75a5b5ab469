/*
 * Starts child processes with posix_spawnp and carries their standard streams, signals and exit
 * status. The constructor collects every descriptor move in a SpawnPlan, builds the environment
 * and spawns; the plan then closes the child's pipe ends in this process. Reads go through one
 * Reader per stream, whose buffer keeps what arrived beyond the line asked for. The exit status is
 * stored at the first successful reap, and kill() and wait() consult it, so a pid is neither
 * signalled nor waited for again afterwards.
 */
#include "klovi/testing/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "klovi/testing/child_role.h"
#include "klovi/testing/leftover_reaper.h"

extern char** environ;

namespace klovi::testing {
namespace {

// The descriptors of one spawn that must be closed in this process once the
// child has its copies.
class SpawnPlan {
 public:
  SpawnPlan() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    // While this process held a copy of the child's write end, reading that pipe would never reach
    // end of file. The destructor runs on a failed spawn too, so these ends do not leak.
    for (int fd : closeAfterSpawn_) ::close(fd);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // Connects the child's standard stream `target` as `io` says; for a pipe,
  // the test's end (or -1 when the pipe cannot be made).
  int stdio(const Stdio& io, int target) {
    if (io.kind() == Stdio::Kind::file) {
      files_.push_back({target, io.path()});
      return -1;
    }
    // With no file action for it, the child simply keeps this process's own stream.
    if (io.kind() == Stdio::Kind::inherit) return -1;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
      return -1;
    }
    const bool childReads = target == STDIN_FILENO;
    moves_.push_back({childReads ? ends[0] : ends[1], target});
    closeAfterSpawn_.push_back(childReads ? ends[0] : ends[1]);
    return childReads ? ends[1] : ends[0];
  }
  void pass(int fd, int target) { moves_.push_back({fd, target}); }
  void startIn(std::string dir) { dir_ = std::move(dir); }

  // Every descriptor is first copied above all sources and targets and only
  // then to its number, so that no copy overwrites a source still to be
  // copied (a pipe made here may well be descriptor 3 or 4).
  const posix_spawn_file_actions_t* actions() {
    // Example: the moves 3 to 0 and 12 to 3 give high = 13, so the copies are staged at 13 and 14
    // before descriptor 3 is overwritten.
    int high = 10;
    for (auto [from, to] : moves_) high = std::max({high, from + 1, to + 1});
    for (std::size_t i = 0; i < moves_.size(); ++i) {
      posix_spawn_file_actions_adddup2(&actions_, moves_[i].first, high + static_cast<int>(i));
    }
    for (std::size_t i = 0; i < moves_.size(); ++i) {
      const int staged = high + static_cast<int>(i);
      posix_spawn_file_actions_adddup2(&actions_, staged, moves_[i].second);
      // dup2 clears close-on-exec on the copy, so a staged descriptor would stay open in the
      // program, and a leftover pipe end could hold back end of file.
      posix_spawn_file_actions_addclose(&actions_, staged);
    }
    for (const auto& [target, path] : files_) {
      const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, 0644);
    }
    // File actions run in the order they were added, so relative file paths above are opened from
    // this process's folder, before the child changes to its own.
    if (!dir_.empty()) posix_spawn_file_actions_addchdir_np(&actions_, dir_.c_str());
    return &actions_;
  }

 private:
  posix_spawn_file_actions_t actions_;
  std::vector<std::pair<int, int>> moves_;
  std::vector<std::pair<int, std::string>> files_;
  std::vector<int> closeAfterSpawn_;
  std::string dir_;
};

// The result points into `strings`, which must stay alive and unchanged until the spawn. The
// closing null ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
  // A child that stops reading its input must not end the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (argv.empty()) {
    ADD_FAILURE() << "no program to start";
    return;
  }
  SpawnPlan plan;
  in_ = plan.stdio(options.in, STDIN_FILENO);
  out_.fd = plan.stdio(options.out, STDOUT_FILENO);
  err_.fd = plan.stdio(options.err, STDERR_FILENO);
  for (auto [fd, target] : options.fds) plan.pass(fd, target);
  plan.startIn(options.dir);

  std::vector<char*> args = pointers(argv);
  // Every child carries the test's mark, so that the test's reaper finds
  // it and all it starts (see leftover_reaper.h).
  std::vector<std::string> env;
  // A given environment replaces this process's own, except for the variables named in
  // options.inherited, which are appended from here. Names are compared whole, up to the first
  // '='.
  if (options.env) {
    env = *options.env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (std::ranges::find(options.inherited, text.substr(0, text.find('='))) !=
          options.inherited.end()) {
        env.emplace_back(text);
      }
    }
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  }
  if (const std::string mark = ownerMark(); !mark.empty()) {
    const std::string name = std::string(kOwnerVariable) + "=";
    // An entry already present is kept, so the variable never appears twice because of this step.
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& entry) { return entry.starts_with(name); })) {
      env.push_back(name + mark);
    }
  }
  std::vector<char*> envp = pointers(env);
  const int rc =
      ::posix_spawnp(&pid_, argv[0].c_str(), plan.actions(), nullptr, args.data(), envp.data());
  if (rc != 0) {
    // With pid_ at -1, kill() does nothing and wait() returns -1.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
  }
}

ChildProcess ChildProcess::inRole(std::string_view role, const std::vector<std::string>& args,
                                  ChildOptions options) {
  const char* binary = std::getenv("KLOVI_TEST_BINARY");
  // The role flag must come first among the arguments, ahead of the role's own. An empty variable
  // counts as unset.
  std::vector<std::string> argv{binary != nullptr && *binary != '\0' ? binary : "/proc/self/exe",
                                childRoleFlag(role)};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess(std::move(argv), std::move(options));
}

// The source is left with pid -1 and no descriptors, so its destructor neither kills the child nor
// closes streams that now belong here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, Reader{})),
      err_(std::exchange(other.err_, Reader{})),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
  closeInput();
  close(out_);
  close(err_);
  // SIGKILL cannot be caught, so the wait that follows does not depend on the child's cooperation.
  // Both are harmless if the child was already reaped.
  kill(SIGKILL);
  wait();
}

bool ChildProcess::send(std::string_view bytes) {
  // A pipe may take only part of the bytes, so the rest is offered again. As SIGPIPE is ignored, a
  // child that closed its input shows up as a failed write and false.
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::string ChildProcess::readLine() { return readLineFrom(out_); }
std::string ChildProcess::readErrLine() { return readLineFrom(err_); }
std::string ChildProcess::readToEnd() { return readToEndFrom(out_); }
std::string ChildProcess::readErrToEnd() { return readToEndFrom(err_); }

bool ChildProcess::lineReady() {
  // Takes in only what is already there, so it does not wait. An unfinished last line stays
  // buffered and yields false.
  while (out_.buffered.find('\n') == std::string::npos) {
    if (!fill(out_, false)) return false;
  }
  return true;
}

void ChildProcess::closeOutput() { close(out_); }

void ChildProcess::kill(int signal) {
  // Once reaped, the pid may be given to an unrelated process, so no signal is sent after the
  // status is known.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  status_ = waitForExit(pid_);
  return *status_;
}

std::string ChildProcess::readLineFrom(Reader& reader) {
  for (;;) {
    const std::size_t newline = reader.buffered.find('\n');
    if (newline != std::string::npos) {
      std::string line = reader.buffered.substr(0, newline + 1);
      reader.buffered.erase(0, newline + 1);
      return line;
    }
    // At end of stream the unfinished rest is returned: "ab\ncd" gives "ab\n", then "cd", then "".
    // A blank line is "\n", so an empty string means the end.
    if (!fill(reader, true)) return std::exchange(reader.buffered, "");
  }
}

std::string ChildProcess::readToEndFrom(Reader& reader) {
  while (fill(reader, true)) {
  }
  return std::exchange(reader.buffered, "");
}

// Reads what the stream holds into the buffer; with `block`, waits for the
// child to write or end. False when nothing was read (end of stream, or
// nothing there yet).
bool ChildProcess::fill(Reader& reader, bool block) {
  if (reader.fd < 0 || reader.ended) return false;
  if (!block) {
    pollfd pfd{reader.fd, POLLIN, 0};
    // POLLHUP counts as readable, so that the read below notices the end of the stream.
    if (::poll(&pfd, 1, 0) <= 0 || (pfd.revents & (POLLIN | POLLHUP)) == 0) return false;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(reader.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      reader.ended = true;
      return false;
    }
    reader.buffered.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

void ChildProcess::close(Reader& reader) {
  if (reader.fd >= 0) ::close(reader.fd);
  reader.fd = -1;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Blocks until this process has no children left in the group, then probes with signal 0. True
// means the group is empty; false also covers members that are not this process's children.
bool reapProcessGroup(pid_t group) {
  siginfo_t info{};
  while (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED) == 0 || errno == EINTR) {
  }
  if (errno != ECHILD) return false;
  return ::kill(-group, 0) != 0 && errno == ESRCH;
}

}  // namespace klovi::testing
