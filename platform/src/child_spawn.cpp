/*
 * Turns a spawn request into one posix_spawn call and wraps the resulting pid in a handle with a
 * running watcher. Staging collects the attributes, the file actions and the descriptors they use,
 * and frees them when spawnChild returns. Its init must come first, since the later steps add to
 * the actions it prepares. The child performs those actions in the order added, so the three
 * standard descriptors are connected before the rest are closed. adoptChild takes over the pid and
 * must see to it that the child gets reaped.
 */
#include "child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "child_exit_watcher.h"
#include "klovi/platform/try.h"

extern char** environ;

namespace klovi::platform::internal {
namespace {

constexpr const char* kNullDevice = "/dev/null";
// Duplicates live above the three standard numbers and any the file
// actions' dup2 calls target, so no action overwrites a source.
constexpr int kLowestDuplicate = 10;

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Everything one spawn opens or builds, released on every path.
class Staging {
 public:
  Staging() = default;
  // A copy would close the same descriptors a second time, perhaps after their numbers had gone to
  // other files.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    // By now the child, if one was started, has its own copies, so closing these does not touch
    // its streams.
    for (int fd : duplicates_) (void)::close(fd);
    if (nullDevice_ >= 0) (void)::close(nullDevice_);
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
  }

  [[nodiscard]] std::expected<void, Error> init(SpawnRequest::Standing standing) {
    if (int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
      return std::unexpected(Error::fromErrno(rc, ""));
    }
    // Set directly after its init succeeds, so that a failure further down destroys this object
    // but not an attribute object that was never initialised.
    actionsReady_ = true;
    if (int rc = posix_spawnattr_init(&attributes_); rc != 0) {
      return std::unexpected(Error::fromErrno(rc, ""));
    }
    attributesReady_ = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals survive an exec. Without these two flags a child would inherit
    // this thread's mask and could, for instance, never notice a SIGTERM that is blocked here.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Only one of the two: a session leader may not change its group, so
    // setsid followed by setpgid would fail the spawn (and setsid already
    // gives a group of its own).
    switch (standing) {
      case SpawnRequest::Standing::callersGroup:
        break;
      case SpawnRequest::Standing::ownGroup:
        flags |= POSIX_SPAWN_SETPGROUP;
        break;
      case SpawnRequest::Standing::ownSession:
        flags |= POSIX_SPAWN_SETSID;
        break;
    }
    // Group 0: the child's own pid becomes its group's id.
    for (int rc : {posix_spawnattr_setsigmask(&attributes_, &none),
                   posix_spawnattr_setsigdefault(&attributes_, &all),
                   posix_spawnattr_setpgroup(&attributes_, 0),
                   posix_spawnattr_setflags(&attributes_, flags)}) {
      // All four calls have run before the first result is looked at. The group value takes effect
      // only with POSIX_SPAWN_SETPGROUP, so setting it for the other standings does no harm.
      if (rc != 0) return std::unexpected(Error::fromErrno(rc, ""));
    }
    return {};
  }

  // Connects the child's descriptor `target` as `stdio` says.
  [[nodiscard]] std::expected<void, Error> stage(int target,
                                                 const ChildProcessHandle::Stdio& stdio) {
    using Kind = ChildProcessHandle::Stdio::Kind;
    int duplicate = -1;
    switch (stdio.kind()) {
      case Kind::nullDevice:
        duplicate = KLOVI_TRY(duplicateNullDevice());
        break;
      case Kind::inherit:
      case Kind::parentStandardError:
        duplicate = ::fcntl(stdio.kind() == Kind::inherit ? target : STDERR_FILENO, F_DUPFD_CLOEXEC,
                            kLowestDuplicate);
        // This process may itself have been started with that descriptor closed, which leaves
        // nothing to duplicate. The child then gets the null device instead of a failed spawn.
        if (duplicate < 0) duplicate = KLOVI_TRY(duplicateNullDevice());
        break;
      case Kind::file:
        // There is no O_CREAT, so the file must exist already. O_APPEND puts each write at the
        // current end: standard output and error opened separately on one path do not overwrite
        // each other.
        duplicate = ::open(stdio.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
        if (duplicate < 0) return std::unexpected(Error::fromErrno(errno, stdio.path()));
        if (duplicate < kLowestDuplicate) {
          // Low numbers are the targets of other actions; move it above them.
          const int moved = ::fcntl(duplicate, F_DUPFD_CLOEXEC, kLowestDuplicate);
          ::close(duplicate);
          if (moved < 0) return std::unexpected(Error::fromErrno(errno, stdio.path()));
          duplicate = moved;
        }
        break;
      case Kind::pipe: {
        Pipe* pipe = stdio.pipeObject();
        // The child reads its standard input, so it gets the read end there, and the write end for
        // its two outputs.
        const int source = target == 0 ? pipe->read.fd() : pipe->write.fd();
        duplicate = ::fcntl(source, F_DUPFD_CLOEXEC, kLowestDuplicate);
        if (duplicate < 0) return std::unexpected(Error::fromErrno(errno, ""));
        break;
      }
    }
    // Stored before the action is added, so the destructor closes it even if adding fails. The
    // duplicate is close-on-exec, but dup2 does not pass that on: with duplicate 12 and target 1,
    // the child's program starts with 1 open.
    duplicates_.push_back(duplicate);
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, duplicate, target); rc != 0) {
      return std::unexpected(Error::fromErrno(rc, ""));
    }
    return {};
  }

  // Every descriptor but 0-2 closes in the child, inherited or not.
  [[nodiscard]] std::expected<void, Error> closeTheRest() {
    // Must be added after every dup2: run earlier, it would close the duplicates, all numbered 10
    // or higher, that those actions read from.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); rc != 0) {
      return std::unexpected(Error::fromErrno(rc, ""));
    }
    return {};
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  [[nodiscard]] std::expected<int, Error> duplicateNullDevice() {
    // Opened once and kept for the other streams. Its own number may be below 3, where an action
    // could overwrite it, so callers get a high duplicate instead.
    if (nullDevice_ < 0) {
      nullDevice_ = ::open(kNullDevice, O_RDWR | O_CLOEXEC);
      if (nullDevice_ < 0) return std::unexpected(Error::fromErrno(errno, kNullDevice));
    }
    const int duplicate = ::fcntl(nullDevice_, F_DUPFD_CLOEXEC, kLowestDuplicate);
    if (duplicate < 0) return std::unexpected(Error::fromErrno(errno, kNullDevice));
    return duplicate;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsReady_ = false;
  bool attributesReady_ = false;
  int nullDevice_ = -1;
  std::vector<int> duplicates_;
};

[[nodiscard]] std::expected<void, Error> invalid(std::string_view what) {
  return std::unexpected(Error::fromErrno(EINVAL, "", what));
}

}  // namespace

std::expected<pid_t, Error> spawnChild(const SpawnRequest& request) {
  Staging staging;
  KLOVI_TRY(staging.init(request.standing));
  KLOVI_TRY(staging.stage(0, request.standardInput));
  KLOVI_TRY(staging.stage(1, request.standardOutput));
  KLOVI_TRY(staging.stage(2, request.standardError));
  KLOVI_TRY(staging.closeTheRest());

  // A NUL would silently cut a C string short: the child would run with
  // other arguments or variables than asked.
  if (holdsNul(request.executable)) KLOVI_TRY(invalid("executable path"));
  std::vector<char*> argv;
  // The two extra places are for the program's name and the closing null. The pointers lead into
  // the request's strings, which must stay alive and unchanged until posix_spawn returns.
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.executable.c_str()));
  for (const auto& argument : request.arguments) {
    if (holdsNul(argument)) KLOVI_TRY(invalid("argument"));
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  std::vector<std::string> entries;
  std::vector<char*> envp;
  char** environment = environ;
  // No map means this process's environment; an empty map means a child with no variables at all.
  if (request.environment) {
    entries.reserve(request.environment->size());
    for (const auto& [key, value] : *request.environment) {
      // An equals sign in a key would shift the boundary: key A=B with value C gives A=B=C, which
      // reads as A holding B=C.
      if (key.empty() || key.find('=') != std::string::npos || holdsNul(key) || holdsNul(value)) {
        KLOVI_TRY(invalid("environment entry"));
      }
      entries.push_back(key + "=" + value);
    }
    // Pointers are taken only once entries has stopped growing, because a reallocation moves the
    // strings and short ones keep their characters inside the object.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    environment = envp.data();
  }

  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, request.executable.c_str(), staging.actions(),
                           staging.attributes(), argv.data(), environment);
      rc != 0) {
    return std::unexpected(Error::fromErrno(rc, request.executable));
  }
  for (const auto* stdio :
       {&request.standardInput, &request.standardOutput, &request.standardError}) {
    // While this process kept the child's write end open, a reader here would never see end of
    // file. A failed spawn returns earlier and leaves the pipe ends as they were.
    if (stdio->kind() != ChildProcessHandle::Stdio::Kind::pipe) continue;
    Pipe* pipe = stdio->pipeObject();
    (stdio == &request.standardInput ? pipe->read : pipe->write).close();
  }
  return pid;
}

std::expected<std::shared_ptr<ChildProcessHandle>, Error> adoptChild(
    pid_t pid, std::shared_ptr<ExitLatch> latch, bool leadsGroup) {
  // The watcher and the handle must share one latch, so a caller that passes none gets a new one
  // here.
  if (!latch) latch = std::make_shared<ExitLatch>();
  auto watcher = std::make_shared<ChildExitWatcher>(pid, latch, leadsGroup);
  if (auto started = watcher->start(); !started) {
    // No thread would ever reap it: end it here rather than leak a zombie.
    (void)::kill(pid, SIGKILL);
    // Done before waitpid: the unreaped pid keeps the group's id from being reused, so the kill
    // cannot hit a stranger's group.
    if (leadsGroup) (void)::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(started.error());
  }
  return std::make_shared<ChildProcessHandle>(pid, std::move(latch), std::move(watcher));
}

}  // namespace klovi::platform::internal
