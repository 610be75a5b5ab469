// klovi-engine child processes that a test talks to while they run:
// EngineChild has its standard input, output and error on pipes the test
// drives line by line (the job server and the pre-started transcriber are
// conversations, not one-shot runs); WatchedEngine has one output stream on
// a pipe the test reads line by line (the waits for a lock another process
// holds).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../engine-core/tests/support/child_exit.h"

namespace klovi::engine::testing {

// Starts `argv` (argv[0] is the program's path) with `env` as its whole
// environment and `actions` applied; posix_spawn's result, 0 on success.
inline int spawnProcess(pid_t* pid, const posix_spawn_file_actions_t& actions,
                        const std::vector<std::string>& argv,
                        const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return posix_spawn(pid, args[0], &actions, nullptr, args.data(), envp.data());
}

// The next line of `stream` with its line feed; "" at the end of the stream
// (or when `stream` is null).
inline std::string readLine(FILE* stream) {
  std::string text;
  int c;
  while (stream != nullptr && (c = fgetc(stream)) != EOF) {
    text.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return text;
}

class EngineChild {
 public:
  // Starts `argv` with `env` as its whole environment.
  EngineChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    int rc = spawnProcess(&pid_, actions, argv, env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "posix_spawn failed: " << rc;
    }
  }
  ~EngineChild() {
    closeInput();
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
    if (out_ != nullptr) fclose(out_);
    if (err_ != nullptr) fclose(err_);
  }
  EngineChild(const EngineChild&) = delete;
  EngineChild& operator=(const EngineChild&) = delete;

  pid_t pid() const { return pid_; }

  void send(std::string_view bytes) {
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Hands the write end of the child's input to a stand-in parent (a
  // `sleep` process) and drops the test's own copy, so that the input ends
  // exactly when that parent dies.
  pid_t giveInputToParent() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_, 3);
    char sleepPath[] = "/bin/sleep";
    char forever[] = "infinity";
    char* argv[] = {sleepPath, forever, nullptr};
    char* envp[] = {nullptr};
    pid_t parent = -1;
    int rc = posix_spawn(&parent, sleepPath, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    closeInput();
    return parent;
  }
  // The next line of standard output / error with its line feed; "" at the
  // end of the stream.
  std::string outLine() { return readLine(out_); }
  std::string errLine() { return readLine(err_); }
  // Stops reading standard output: later writes there fail.
  void closeOut() {
    if (out_ != nullptr) fclose(out_);
    out_ = nullptr;
  }
  std::string restOfErr() {
    std::string all;
    for (std::string l = errLine(); !l.empty(); l = errLine()) all += l;
    return all;
  }
  std::string restOfOut() {
    std::string all;
    for (std::string l = outLine(); !l.empty(); l = outLine()) all += l;
    return all;
  }
  int wait() {
    if (pid_ <= 0) return status_;
    status_ = waitForExit(pid_);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

// The engine with one of its output streams (`watched`) on a pipe that the
// test reads line by line while it runs; the other goes to `otherFile`, and
// its standard input is empty.
class WatchedEngine {
 public:
  WatchedEngine(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int watched = STDERR_FILENO, const std::string& otherFile = "/dev/null") {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int other = watched == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
    posix_spawn_file_actions_addopen(&actions, other, otherFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], watched);
    int rc = spawnProcess(&pid_, actions, argv, env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    stream_ = fdopen(pipeFds[0], "r");
  }
  ~WatchedEngine() {
    if (stream_ != nullptr) fclose(stream_);
    wait();
  }
  WatchedEngine(const WatchedEngine&) = delete;
  WatchedEngine& operator=(const WatchedEngine&) = delete;

  // The next line with its line feed, or "" at the end of the stream.
  std::string line() { return readLine(stream_); }
  // The next line without its line feed; none at the end of the stream.
  std::optional<std::string> bareLine() {
    std::string text = readLine(stream_);
    if (text.empty()) return std::nullopt;
    if (text.back() == '\n') text.pop_back();
    return text;
  }
  int wait() {
    if (pid_ <= 0) return status_;
    status_ = waitForExit(pid_);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  FILE* stream_ = nullptr;
};

}  // namespace klovi::engine::testing
