#include "support/traced_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace klovi::cli::testing {

namespace {

bool oneOf(long number, std::initializer_list<long> numbers) {
  for (long n : numbers) {
    if (n == number) return true;
  }
  return false;
}

// The calls the *at forms replaced exist only on the older architectures
// (x86-64 among them), all together; -1 stands for a call that does not
// exist.
#ifdef SYS_link
constexpr long kLink = SYS_link, kRename = SYS_rename, kOpen = SYS_open, kCreat = SYS_creat,
               kUnlink = SYS_unlink, kMkdir = SYS_mkdir, kChmod = SYS_chmod;
#else
constexpr long kLink = -1, kRename = -1, kOpen = -1, kCreat = -1, kUnlink = -1, kMkdir = -1,
               kChmod = -1;
#endif
#ifdef SYS_renameat
constexpr long kRenameAt = SYS_renameat;
#else
constexpr long kRenameAt = -1;
#endif

bool opensForChange(std::uint64_t flags) {
  const auto f = static_cast<int>(flags);
  return (f & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 || (f & O_TMPFILE) == O_TMPFILE;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Waits for the next stop or end of `pid`, repeating interrupted waits.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, __WALL) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  return status;
}

}  // namespace

std::string Syscall::text(int i) const {
  std::string out;
  std::uint64_t at = arg(i);
  char chunk[256];
  while (out.size() < 4096) {
    iovec local{chunk, sizeof chunk};
    // Read no further than the end of the page, which may be the last one
    // mapped.
    const std::uint64_t toPageEnd = 4096 - (at % 4096);
    local.iov_len = std::min<std::uint64_t>(sizeof chunk, toPageEnd);
    iovec remote{reinterpret_cast<void*>(at), local.iov_len};
    const ssize_t got = ::process_vm_readv(pid_, &local, 1, &remote, 1, 0);
    if (got <= 0) return "";
    const void* nul = std::memchr(chunk, '\0', static_cast<size_t>(got));
    if (nul != nullptr) {
      out.append(chunk, static_cast<const char*>(nul) - chunk);
      return out;
    }
    out.append(chunk, static_cast<size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
  return out;
}

bool Syscall::isLink(std::string* to) const {
  if (number_ == kLink) {
    if (to != nullptr) *to = text(1);
    return true;
  }
  if (number_ == SYS_linkat) {
    if (to != nullptr) *to = text(3);
    return true;
  }
  return false;
}

bool Syscall::isRename(std::string* to) const {
  if (number_ == kRename) {
    if (to != nullptr) *to = text(1);
    return true;
  }
  if (number_ == kRenameAt || number_ == SYS_renameat2) {
    if (to != nullptr) *to = text(3);
    return true;
  }
  return false;
}

bool Syscall::changesFiles() const {
  if (number_ == SYS_openat) return opensForChange(arg(2));
  if (number_ == kOpen) return opensForChange(arg(1));
  if (isLink() || isRename()) return true;
  return oneOf(number_, {SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, kCreat, kUnlink,
                         SYS_unlinkat, kMkdir, SYS_mkdirat, SYS_fsync, SYS_fdatasync, SYS_ftruncate,
                         SYS_truncate, kChmod, SYS_fchmod, SYS_fchmodat, SYS_flock});
}

TracedRun runTraced(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& inPath, const std::string& outPath,
                    const std::string& errPath, const KillPoint& kill) {
  // Everything the child needs is built before fork: after it, the child of
  // a threaded test process may only make async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = env;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& var : vars) envp.push_back(var.data());
  envp.push_back(nullptr);
  // The caller's own stream where no path is given.
  const auto opened = [](const std::string& path, int flags, int own) {
    return path.empty() ? ::fcntl(own, F_DUPFD_CLOEXEC, 3) : ::open(path.c_str(), flags, 0600);
  };
  const int in = opened(inPath, O_RDONLY | O_CLOEXEC, 0);
  const int out = opened(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 1);
  const int err = opened(errPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 2);
  if (in < 0 || out < 0 || err < 0) fail("cannot open the child's standard files");

  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::raise(SIGSTOP);  // the tracer sets its options while the child waits here
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);

  TracedRun run;
  int status = waitFor(pid);
  if (!WIFSTOPPED(status)) {
    throw std::runtime_error("the child could not be traced (exit status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  }
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) != 0) {
    fail("PTRACE_SETOPTIONS");
  }
  int deliver = 0;           // the signal to pass on at the next resume
  bool countedCall = false;  // the call in progress counts toward the kill point
  while (true) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0) {
      fail("PTRACE_SYSCALL");
    }
    deliver = 0;
    status = waitFor(pid);
    if (WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
      return run;
    }
    if (WIFSIGNALED(status)) {
      run.status = 128 + WTERMSIG(status);
      return run;
    }
    const int signal = WSTOPSIG(status);
    if (signal != (SIGTRAP | 0x80)) {
      // An exec event, or a signal on its way to the child: pass the
      // latter on.
      const bool event = (status >> 16) != 0;
      if (!event) deliver = signal;
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
      fail("PTRACE_GET_SYSCALL_INFO");
    }
    bool killNow = false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      std::array<std::uint64_t, 6> callArgs{};
      for (size_t i = 0; i < callArgs.size(); ++i) callArgs[i] = info.entry.args[i];
      const Syscall call(pid, static_cast<long>(info.entry.nr), callArgs);
      countedCall = !kill.counts || kill.counts(call);
      if (countedCall) ++run.counted;
      killNow = countedCall && kill.nth != 0 && run.counted == kill.nth && !kill.afterCall;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      killNow = countedCall && kill.nth != 0 && run.counted == kill.nth && kill.afterCall;
      countedCall = false;
    }
    if (killNow) {
      // A child stopped at a call's entry dies without running it.
      ::kill(pid, SIGKILL);
      while (true) {
        status = waitFor(pid);
        if (WIFSIGNALED(status) || WIFEXITED(status)) break;
      }
      run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      return run;
    }
  }
}

}  // namespace klovi::cli::testing
