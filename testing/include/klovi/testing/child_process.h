// A real child process that a test starts and talks to while it runs: one of
// our programs, a tool found on PATH, or this test binary again in a hidden
// role (see child_role.h), so that a test can play two processes.
//
// Each standard stream of the child is inherited, discarded, written to a
// file, or a pipe the test drives: it writes the child's input and reads its
// output line by line, blocking until the child writes or ends. Nothing here
// waits on a clock: a test synchronises with its child through these pipes.
//
// Threads: the input, the output and the error stream may each be driven
// from a thread of its own; everything else belongs to one thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::testing {

// Where one standard stream of a child goes.
class Stdio {
 public:
  static Stdio inherit() { return Stdio(Kind::inherit, ""); }
  static Stdio pipe() { return Stdio(Kind::pipe, ""); }
  static Stdio discard() { return Stdio(Kind::file, "/dev/null"); }
  // Output streams truncate or create `path`; the input stream reads it.
  static Stdio file(std::string path) { return Stdio(Kind::file, std::move(path)); }

  enum class Kind { inherit, pipe, file };
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

 private:
  Stdio(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::string path_;
};

struct ChildOptions {
  // The child's whole environment; none: this process's environment.
  std::optional<std::vector<std::string>> env = std::nullopt;
  // With `env`: the names of this process's variables the child gets too,
  // with their values here (a name not set here is left out).
  std::vector<std::string> inherited = {};
  Stdio in = Stdio::pipe();
  Stdio out = Stdio::pipe();
  Stdio err = Stdio::inherit();
  // Further descriptors the child receives: {descriptor here, number in the
  // child}. Every other descriptor the test opened close-on-exec stays
  // behind.
  std::vector<std::pair<int, int>> fds = {};
  // The folder the child starts in; empty: this process's folder. Paths of
  // file streams are still taken from this process's folder.
  std::string dir = {};
};

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the program: a path, or a name looked up on
  // PATH). A failure to start is a test failure and leaves pid() at -1; the
  // other calls then do nothing and wait() returns -1.
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});

  // Starts this test binary (KLOVI_TEST_BINARY, else /proc/self/exe) again
  // in the child role `role` with `args` (see child_role.h).
  static ChildProcess inRole(std::string_view role, const std::vector<std::string>& args,
                             ChildOptions options = {});

  // Closes the pipes, kills the child with SIGKILL if it has not been waited
  // for, and reaps it.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess& operator=(ChildProcess&&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's input pipe; false when the child
  // closed it. SIGPIPE is ignored from the first child on, so a child that
  // stops reading cannot kill the test.
  bool send(std::string_view bytes);
  // Closes the input pipe: the child reads end of file (once no other
  // process holds its write end).
  void closeInput();
  // The write end of the input pipe (-1 when closed), for handing to
  // another process; it stays owned by this object.
  int inputFd() const { return in_; }

  // The next line of standard output (readLine) or error (readErrLine) with
  // its line feed; the unterminated rest at the end of the stream; "" once
  // the stream has ended. Blocks until the child writes a line or ends.
  std::string readLine();
  std::string readErrLine();
  // Everything left on standard output / error, up to its end.
  std::string readToEnd();
  std::string readErrToEnd();
  // Whether a whole line of standard output can be read without blocking.
  bool lineReady();
  // Stops reading standard output: the child's later writes there fail.
  void closeOutput();

  // Sends `signal` to the child unless it has been waited for.
  void kill(int signal);
  // Blocks until the child ends: its exit status, or 128 + the number of the
  // signal that ended it; -1 when it never started.
  int wait();

 private:
  struct Reader {
    int fd = -1;
    std::string buffered;
    bool ended = false;
  };
  static std::string readLineFrom(Reader& reader);
  static std::string readToEndFrom(Reader& reader);
  static bool fill(Reader& reader, bool block);
  static void close(Reader& reader);

  pid_t pid_ = -1;
  int in_ = -1;
  Reader out_;
  Reader err_;
  std::optional<int> status_;
};

// Waits for the child `pid` to end: its exit status, 128 + the number of the
// signal that ended it, or -1 when it cannot be waited for (a failed wait
// must not read as a clean exit).
int waitForExit(pid_t pid);

// Reaps every process of the process group `group` that is a child of this
// process (orphans handed to it as their subreaper, say), blocking until the
// last of them has ended; then whether no process of the group is left
// anywhere (none of them zombies).
bool reapProcessGroup(pid_t group);

}  // namespace klovi::testing
