#include "support/recorder_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

namespace klovi::recorder::testing {
namespace {

// Reads one line (without its newline) from `fd` into `line`, buffering the
// rest; false at the end of the stream.
bool nextLine(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    const std::size_t newline = buffer.find('\n');
    if (newline != std::string::npos) {
      line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return true;
    }
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (buffer.empty()) return false;
      line = std::move(buffer);
      buffer.clear();
      return true;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string withoutTimestamp(const std::string& line) {
  static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )");
  std::smatch match;
  if (!std::regex_search(line, match, stamp)) return "";
  return match.suffix();
}

RecorderProcess::RecorderProcess(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
  ::signal(SIGPIPE, SIG_IGN);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> argv{KLOVI_RECORDER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs, cenv;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (auto& e : envCopy) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start klovi-recorder: " << rc;
  }
}

RecorderProcess::~RecorderProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::string RecorderProcess::outLine() {
  std::string line;
  return nextLine(out_, outBuffer_, line) ? line : "";
}

bool RecorderProcess::readLogLine() {
  std::string line;
  if (!nextLine(err_, errBuffer_, line)) return false;
  const std::string message = withoutTimestamp(line);
  lines_.push_back(message.empty() ? line : message);
  return true;
}

std::string RecorderProcess::waitForLog(std::string_view text) {
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) return line;
  }
  while (readLogLine()) {
    if (lines_.back().find(text) != std::string::npos) return lines_.back();
  }
  return "";
}

void RecorderProcess::readLogToEnd() {
  while (readLogLine()) {
  }
}

int RecorderProcess::count(std::string_view text) const {
  int n = 0;
  for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

void RecorderProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int RecorderProcess::wait() {
  if (pid_ <= 0) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return status_;
    }
  }
  pid_ = -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

RecorderRun runRecorder(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  RecorderProcess process(args, env);
  RecorderRun run;
  for (std::string line = process.outLine(); !line.empty(); line = process.outLine()) {
    run.out += line + "\n";
  }
  process.readLogToEnd();
  for (const auto& line : process.log()) run.err += line + "\n";
  run.status = process.wait();
  return run;
}

}  // namespace klovi::recorder::testing
