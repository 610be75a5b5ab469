/*
 * Supplies the child programs of the spawn tests, and the helpers that build their command lines.
 * A namespace-scope initialiser registers the roles by name; each works on the raw descriptors 0
 * and 1 and tells the test its outcome through its output and exit status. The flood role and its
 * reader share floodByte, so the expected bytes can be computed from an index alone.
 */
#include "spawn_roles.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "klovi/platform/child_process_handle.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"

extern char** environ;

namespace klovi::platform::testsupport {
namespace {

// A pipe may take only part of a write, so the rest is offered again until all is out. Any error,
// an interrupted call included, gives false.
bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

int report() {
  std::string out;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 2;
  while (const dirent* entry = ::readdir(fds)) {
    // Leaves out "." and ".." and the descriptor that opendir itself holds, which would otherwise
    // be reported as an inherited one.
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(fds)) continue;
    out += "fd " + std::string(entry->d_name) + "\n";
  }
  ::closedir(fds);
  for (int fd = 0; fd < 3; ++fd) {
    char target[256];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    // A closed descriptor makes readlink fail and gets no "link" line. The text has no terminating
    // NUL, so the length marks its end.
    if (length > 0) {
      out += "link " + std::to_string(fd) + " " +
             std::string(target, static_cast<std::size_t>(length)) + "\n";
    }
  }
  for (char** entry = environ; *entry != nullptr; ++entry)
    out += "env " + std::string(*entry) + "\n";
  return writeAll(1, out.data(), out.size()) ? 0 : 3;
}

int flood(const std::vector<std::string>& args) {
  const unsigned long long total = std::stoull(args.at(0));
  // A whole number of pattern periods, so every chunk starts the pattern anew.
  std::string chunk(23 * 2849, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = floodByte(i);
  for (unsigned long long sent = 0; sent < total;) {
    // The last chunk is cut to what remains: 100000 bytes go out as 65527 and then 34473.
    const auto size =
        static_cast<std::size_t>(std::min<unsigned long long>(chunk.size(), total - sent));
    if (!writeAll(1, chunk.data(), size)) return 3;
    sent += size;
  }
  return 0;
}

int countInput() {
  unsigned long long count = 0;
  std::uint32_t sum = 0;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got < 0) return 3;
    if (got == 0) break;
    // The cast keeps bytes from 0x80 up positive where char is signed; the unsigned sum wraps
    // without overflow trouble.
    for (ssize_t i = 0; i < got; ++i) sum += static_cast<unsigned char>(chunk[i]);
    count += static_cast<unsigned long long>(got);
  }
  const std::string line = std::to_string(count) + " " + std::to_string(sum) + "\n";
  return writeAll(1, line.data(), line.size()) ? 0 : 3;
}

// Closes its own standard input, then runs "report" with input inherited
// and output passed on; exits with the report's status.
int reportWithoutInput() {
  ::close(0);
  auto child = ChildProcessHandle::spawn(
      selfExecutable(), roleArguments("report"), std::nullopt, ChildProcessHandle::Stdio::inherit(),
      ChildProcessHandle::Stdio::inherit(), ChildProcessHandle::Stdio::inherit());
  // A failed spawn gives 4, which report() never returns, so the two can be told apart.
  if (!child) return 4;
  (*child)->exitLatch().wait();
  return (*child)->exitStatus();
}

int holdInGrandchild(const std::vector<std::string>& args) {
  const pid_t grandchild = ::fork();
  if (grandchild < 0) return 3;
  if (grandchild == 0) {
    // The grandchild keeps the inherited standard output open after its parent exits, so a reader
    // of that pipe sees no end of file until it is killed by the pid written below. It must never
    // leave this loop, or it would go on as a second copy of the role.
    for (;;) ::pause();
  }
  klovi::testing::writeFile(args.at(0), std::to_string(grandchild));
  return 0;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"report", [](const std::vector<std::string>&) { return report(); }},
    {"hang",
     [](const std::vector<std::string>&) {
       // pause() returns once a signal handler has run, hence the loop.
       for (;;) ::pause();
       return 0;
     }},
    {"flood", flood},
    {"count-input", [](const std::vector<std::string>&) { return countInput(); }},
    {"exit-unread", [](const std::vector<std::string>&) { return 0; }},
    {"hold-in-grandchild", holdInGrandchild},
    {"report-without-input", [](const std::vector<std::string>&) { return reportWithoutInput(); }},
});

}  // namespace

std::string selfExecutable() {
  char path[4096];
  // A failed readlink yields an empty path.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::vector<std::string> roleArguments(const std::string& role,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> all{klovi::testing::childRoleFlag(role)};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Runs from 'a' to 'w' and starts over: index 22 is 'w', 23 is 'a' again. As 4096 is no multiple
// of 23, a lost or repeated 4096-byte block shifts the pattern and shows.
char floodByte(unsigned long long index) { return static_cast<char>('a' + index % 23); }

}  // namespace klovi::platform::testsupport
