// A stand-in klovi-recorder for the application shell's tests, named and
// installed like the real one so that the bundle's scripts take it for it.
//
// --notify <args...>: posts nothing; prints one standard-error line,
// "[test-recorder] notify <arg>|<arg>|...", and ends with status 0 (a
// child of the application writes where the application does, so the test
// reads the line among the application's own).
//
// --output <file> ... --lockfile <path> ...: records as far as the scripts
// can tell: holds the capture lock, writes a few bytes to the file, prints
// "pid=<its pid>" on standard output and stays until SIGTERM, which ends it
// with status 0 (the lock goes with it).
//
// Anything else: ends with status 0 at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

const char* valueOf(int argc, char** argv, std::string_view option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == option) return argv[i + 1];
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--notify") {
    std::string line = "[test-recorder] notify ";
    for (int i = 2; i < argc; ++i) {
      if (i > 2) line += "|";
      line += argv[i];
    }
    line += "\n";
    // One write, so that the line is never torn by the application's own.
    return ::write(STDERR_FILENO, line.data(), line.size()) < 0 ? 1 : 0;
  }
  const char* output = valueOf(argc, argv, "--output");
  const char* lockfile = valueOf(argc, argv, "--lockfile");
  if (output == nullptr || lockfile == nullptr) return 0;

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  const int lock = ::open(lockfile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) return 75;
  const int audio = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (audio < 0 || ::write(audio, "m4a", 3) != 3) return 74;
  ::close(audio);
  std::printf("pid=%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&term, &signal);
  return 0;
}
