// A stand-in for klovi-menubar in the application shell's tests: prints
// "ready" once its signal handling is in place, then waits. By default
// SIGTERM ends it; with --ignore-term it ignores SIGTERM and only SIGKILL
// ends it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();
}
