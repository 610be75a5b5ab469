// Plays klovi-menubar in the launcher's tests: runs until a signal ends it.
//   (no argument)   what the launcher starts: quits on SIGTERM
//   --ready         the same, saying "ready" on standard output first
//   --ignore-term   ignores SIGTERM, then says "ready"
#include <signal.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  const bool ignoreTerm = argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0;
  if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
  if (argc > 1) {
    if (::write(1, "ready\n", 6) != 6) return 3;
  }
  for (;;) ::pause();
}
