/*
 * Lists, signals and starts processes on Linux, taking what it knows about them from /proc. A pid
 * can be reused, so a process is known by its pid together with its start time: ownProcesses() and
 * startedAt() give that time, and signal() takes it back and compares it. Both get it from
 * startedAtWith(), so the same process yields the same number. The free functions at the end each
 * look up one fact, and a process that has gone gives no value rather than an error. The table
 * keeps no state between calls, so an answer may be out of date once returned.
 */
#include "klovi/platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "child_spawn.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/try.h"

namespace klovi::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The whole text must be one number: "self", "12a", an empty text and a value too large for long
// long all give nullopt. A minus sign is accepted, so callers that need a pid check the sign
// themselves.
std::optional<long long> parseNumber(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The boot time in seconds since 1970, from /proc/stat's btime line.
std::optional<long long> bootTime() {
  const auto stat = readProcFile("/proc/stat");
  if (!stat) return std::nullopt;
  // The leading newline ties the match to the start of a line, and the 7 skipped below is the
  // length of this search text. Without a closing newline the substr simply runs to the end.
  const auto at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const auto begin = at + 7;
  return parseNumber(std::string_view(*stat).substr(begin, stat->find('\n', begin) - begin));
}

// The start time of `pid` (see ProcessTable::startedAt), `boot` as
// bootTime() read it.
std::optional<double> startedAtWith(pid_t pid, const std::optional<long long>& boot) {
  // A zombie or dead process (state Z or X) gets no start time, although its /proc entry still
  // exists, so callers treat it as gone.
  if (pid <= 0) return std::nullopt;
  const auto stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The program's name may hold spaces and parentheses: fields count from
  // the last ")".
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // These views point into `stat` and are valid only as long as it is.
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // fields[0] is the state (field 3), fields[19] the start time (field 22).
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  const auto ticks = parseNumber(fields[19]);
  const long hertz = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || hertz <= 0) return std::nullopt;
  // Whole seconds and the remainder are split in integers before the double is made. With boot
  // 1000, 12345 ticks and 100 ticks a second: 1123 seconds and 450000 microseconds, so 1123.45.
  const long long seconds = *boot + *ticks / hertz;
  const long long micros = (*ticks % hertz) * 1000000 / hertz;
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(seconds) + static_cast<double>(micros) / 1000000.0;
}

class SystemProcessTable final : public ProcessTable {
 public:
  // A process may end between any two steps here; it is then skipped and the listing goes on. An
  // unreadable /proc gives an empty list.
  std::vector<ProcessInfo> ownProcesses() override {
    std::vector<ProcessInfo> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const uid_t me = ::getuid();
    // /proc/stat is costly to make on a machine with many cores: one read
    // serves the whole listing.
    const auto boot = bootTime();
    while (const dirent* entry = ::readdir(proc)) {
      const auto pid = parseNumber(entry->d_name);
      if (!pid || *pid <= 0) continue;
      const std::string base = "/proc/" + std::string(entry->d_name);
      struct stat owner {};
      if (::stat(base.c_str(), &owner) != 0 || owner.st_uid != me) continue;
      const auto started = startedAtWith(static_cast<pid_t>(*pid), boot);
      if (!started) continue;
      char target[4096];
      const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target);
      // readlink neither ends the text with a NUL nor reports a cut, so a completely filled buffer
      // is refused as possibly cut: 4095 bytes is the longest path taken.
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) continue;
      ProcessInfo info{static_cast<pid_t>(*pid),
                       std::string(target, static_cast<std::size_t>(length)), false, *started};
      // "/opt/app (deleted)" is stored as "/opt/app" with the flag set, whereas
      // processExecutable() gives no path at all in this case.
      if (info.executable.ends_with(kDeletedSuffix)) {
        info.executable.resize(info.executable.size() - kDeletedSuffix.size());
        info.executableDeleted = true;
      }
      found.push_back(std::move(info));
    }
    ::closedir(proc);
    // readdir promises no order.
    std::sort(found.begin(), found.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return found;
  }

  std::optional<double> startedAt(pid_t pid) override { return startedAtWith(pid, bootTime()); }

  // The start time is compared exactly, so pass one that this table returned. notFound covers a
  // pid that is not there, one that now belongs to another process, and a process that ended just
  // before the send.
  [[nodiscard]] std::expected<void, Error> signal(pid_t pid, double startedAt, int sig) override {
    // The pidfd pins the process: once it is open and the start time
    // matches, the signal reaches that process or none.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      return std::unexpected(errno == ESRCH ? Error::notFound("/proc/" + std::to_string(pid))
                                            : Error::fromErrno(errno, ""));
    }
    std::expected<void, Error> result;
    // Checked only after the pidfd is open: the other way round, the pid could change hands
    // between the check and the open. `this->` is needed because the parameter hides the method.
    if (const auto now = this->startedAt(pid); !now || *now != startedAt) {
      result = std::unexpected(Error::notFound("/proc/" + std::to_string(pid)));
    } else if (::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) != 0) {
      result = std::unexpected(errno == ESRCH ? Error::notFound("/proc/" + std::to_string(pid))
                                              : Error::fromErrno(errno, ""));
    }
    ::close(pidfd);
    return result;
  }

  [[nodiscard]] std::expected<pid_t, Error> launchDetached(
      const std::string& executable, const std::vector<std::string>& arguments) override {
    return launch(executable, arguments, std::nullopt);
  }

  [[nodiscard]] std::expected<pid_t, Error> launchDetachedWith(
      const std::string& executable, const std::vector<std::string>& arguments,
      const std::map<std::string, std::string>& environment) override {
    return launch(executable, arguments, environment);
  }

 private:
  [[nodiscard]] static std::expected<pid_t, Error> launch(
      const std::string& executable, const std::vector<std::string>& arguments,
      const std::optional<std::map<std::string, std::string>>& ownEnvironment) {
    using Stdio = ChildProcessHandle::Stdio;
    // A session leader also leads its process group, which is why adoptChild below is told
    // leadsGroup.
    const pid_t pid = KLOVI_TRY(internal::spawnChild(
        {executable, arguments, ownEnvironment, Stdio::nullDevice(), Stdio::nullDevice(),
         Stdio::nullDevice(), internal::SpawnRequest::Standing::ownSession}));
    // Released without a kill: the watcher reaps it whenever it ends, so it
    // never lingers as a zombie of ours.
    auto handle = KLOVI_TRY(internal::adoptChild(pid, nullptr, /*leadsGroup=*/true));
    handle->release(false);
    return pid;
  }
};

}  // namespace

// The default for tables that do not override this: it fails rather than start the program with an
// environment other than the one asked for.
std::expected<pid_t, Error> ProcessTable::launchDetachedWith(
    const std::string& executable, const std::vector<std::string>&,
    const std::map<std::string, std::string>&) {
  return std::unexpected(Error::invalidArgument(
      "this process table cannot launch with another environment", executable));
}

std::optional<std::string> readProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // The end of the file and a read error both stop here, so the text can be empty, for instance
    // when the process ends after the open. The parsers in this file find nothing in an empty text
    // and report no value.
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Threads are read one after another, so the count is no single instant's. The calling thread is
// running while it reads its own entry and so counts itself. 0 means the directory could not be
// opened.
unsigned runningThreadsOfThisProcess() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  unsigned running = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (!parseNumber(entry->d_name)) continue;
    const auto stat = readProcFile("/proc/self/task/" + std::string(entry->d_name) + "/stat");
    if (!stat) continue;  // the thread has ended
    // The state follows the thread's name, which may hold ")".
    const auto close = stat->rfind(')');
    // In "7 (a) b) R 1" the last ")" is followed by a space and then the state, hence the 2.
    if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'R') {
      ++running;
    }
  }
  ::closedir(tasks);
  return running;
}

std::optional<std::string> processEnvironmentValue(pid_t pid, std::string_view name) {
  const auto block = readProcFile("/proc/" + std::to_string(pid) + "/environ");
  if (!block) return std::nullopt;
  // The "=" keeps a search for PATH from matching PATH_EXTRA. A variable set to nothing gives an
  // empty string, not nullopt.
  const std::string prefix = std::string(name) + "=";
  for (std::size_t at = 0; at < block->size();) {
    // Entries are separated by NULs. If the last one lacks its NUL, find gives npos and min turns
    // that into the block's size; `at` then passes the end and the loop stops.
    const std::size_t end = std::min(block->find('\0', at), block->size());
    const std::string_view entry(block->data() + at, end - at);
    if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> processExecutable(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  std::string path(target, static_cast<std::size_t>(length));
  // The kernel names a program replaced on disk by its old path and this
  // suffix: that path is another program now.
  if (path.ends_with(kDeletedSuffix)) return std::nullopt;
  return path;
}

// With no session bus to compare, every pid counts as inside. Otherwise the addresses must match
// as text, and a process whose environment cannot be read or lacks the variable counts as outside.
bool inDesktopSession(pid_t pid, const std::string& sessionBus) {
  return sessionBus.empty() ||
         processEnvironmentValue(pid, "DBUS_SESSION_BUS_ADDRESS") == sessionBus;
}

// Made on the first call and shared by all callers from then on.
ProcessTable& ProcessTable::system() {
  static SystemProcessTable table;
  return table;
}

}  // namespace klovi::platform
